# The peer of the USB benchmark: pyvisa with its pure-Python backend (pyvisa-py over pyusb),
# repeating one operation N times on the meter named by its resource name.
#   /usr/bin/python3 peer_client.py <resource name> idn|block <count>
import sys

import pyvisa

name, op, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
meter = pyvisa.ResourceManager("@py").open_resource(name)
meter.timeout = 10000
message = b"*idn?\n" if op == "idn" else b"\xab" + b"\x11" * 263
for _ in range(count):
    meter.write_raw(message)
    meter.read_raw()
meter.close()
