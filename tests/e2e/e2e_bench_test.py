#!/usr/bin/python3
"""End to end with the real tessal-flash on a bench of 4 virtual meters served by
tessal-virtual-meter (TESSAL_VISA=sim-socket:PATH), waiting as the tool really waits.

`update PACKAGE --all --yes --json` once per case of the table below, the cases at the same
time, each on a bench of its own. In every case the third meter is the odd one; each meter must
end with its own outcome, every good meter byte-exact (both targets hold the package's
firmware, the main controller sealed), the stream must end with one summary whose exit status
is the run's, and the summary must name the meter that needs attention.

Beside them, on a bench of its own, on a terminal (a pseudo-terminal of 60 columns): one line
per meter redrawn in place, each within the width, and Ctrl-C typed while the meters are
written: every meter is still updated, the table is written, and the tool ends by SIGINT.

And `watch PACKAGE --yes --json` on a line of three meters: one to update at once, one already
on the package, one plugged in later; the first is switched off and on after its update (as
if plugged in again) and must not be updated twice; SIGTERM ends the watch with its summary."""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import signal
import socket as sockets
import struct
import subprocess
import sys
import threading
import time

import update_driver

SERIALS = ['TS000001', 'TS000002', 'TS000003', 'TS000004']
ODD = 'TS000003'
OLDER = '01.19-05-01'
NEW = '01.20-05-01'

# case: (what the odd meter has in its section, its outcome, its exit status, the run's)
CASES = {
    'all good': ([], 'updated', 0, 0),
    'one fails mid-image': (['fault = block-bit-clear mode=2 block=40'], 'image 1 failed', 1, 1),
    'one never returns from its switch': (['fault = no-return'], 'switch failed', 1, 1),
    'one unplugged mid-image': (['fault = drop-at-block mode=2 block=40'], 'image 1 failed', 1, 1),
    'one in use by another program': ([], 'no meter', 3, 3),
    'one already up to date': ([f'version = {NEW}'], 'up to date', 0, 0),
}


def fail(message):
    print('FAIL: ' + message)
    sys.exit(1)


def write_scenario(folder, odd_lines, block_ms=2):
    path = os.path.join(folder, 'bench.scenario')
    with open(path, 'w') as f:
        for serial in SERIALS:
            lines = odd_lines if serial == ODD else []
            f.write(f'[meter]\nserial = {serial}\nswitch_ms = 500\nerase_ms = 50\n'
                    f'block_ms = {block_ms}\n')
            if not any(line.startswith('version') for line in lines):
                f.write(f'version = {OLDER}\n')
            f.write(''.join(line + '\n' for line in lines))
    return path


class Bench:
    """tessal-virtual-meter serving the 4 meters of a scenario."""

    def __init__(self, binary, scenario, socket_path):
        self.socket = socket_path
        self.process = subprocess.Popen([binary, scenario, '--socket', socket_path],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        said = self.process.stdout.readline().decode()
        if not said.startswith('tessal-virtual-meter: serving'):
            fail(f'the virtual meters did not start: {said}')

    def hold(self, serial):
        """Another program opens the meter and keeps it: a connection of its own."""
        link = sockets.socket(sockets.AF_UNIX, sockets.SOCK_STREAM)
        link.connect(self.socket)
        request = b'O' + f'USB0::0x5453::0x4D31::{serial}::INSTR'.encode()
        link.sendall(struct.pack('<I', len(request)) + request)
        answer = b''
        while len(answer) < 8:
            answer += link.recv(64)
        if struct.unpack('<i', answer[4:8])[0] != 0:
            fail(f'could not hold {serial}: {answer!r}')
        return link

    def programmed(self, made, folder):
        """The serial numbers of the meters that hold the package's firmware, whole."""
        update_driver.bench(self.socket, f'flash {folder}')
        report = update_driver.bench(self.socket, 'report').splitlines()[:-1]
        done = []
        for line in report:
            resource, *fields = line.split()
            serial = resource.split('::')[3]
            facts = dict(field.split('=') for field in fields)
            same = True
            for target, image in (('target2.bin', 'main'), ('target0.bin', 'second')):
                with open(os.path.join(folder, serial, target), 'rb') as got, \
                        open(made[image], 'rb') as want:
                    same = same and got.read() == want.read()
            if same and facts['whole'] == '1' and facts['sealed'] == '1':
                done.append(serial)
        return done

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def run_case(args, made, name):
    odd_lines, odd_outcome, odd_status, run_status = CASES[name]
    folder = os.path.join(args.work, name.replace(' ', '-'))
    os.makedirs(folder)
    bench = Bench(args.meter, write_scenario(folder, odd_lines), os.path.join(folder, 'socket'))
    held = bench.hold(ODD) if 'in use' in name else None
    try:
        started = time.monotonic()
        # A recording asked for a run of several meters: the run's own look at the bus in the
        # file, each meter's update in a file of its own beside it.
        record = ['--record', os.path.join(folder, 'run.rec')] if name == 'all good' else []
        run = subprocess.run([args.binary, 'update', made['package'], '--all', '--yes', '--json']
                             + record,
                             env=dict(os.environ, TESSAL_VISA='sim-socket:' + bench.socket,
                                      XDG_STATE_HOME=os.path.join(folder, 'state')),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        took = time.monotonic() - started
        if held:
            held.close()
        lines = run.stdout.decode().splitlines()
        try:
            objects = [json.loads(line) for line in lines]
        except ValueError as error:
            return f'{name}: a line that is not JSON ({error})\n' + run.stdout.decode()
        programmed = bench.programmed(made, os.path.join(folder, 'flash'))
    finally:
        bench.stop()
    problems = []
    summary = objects[-1] if objects else {}
    if summary.get('event') != 'summary' or [o for o in objects[:-1] if o['event'] == 'summary']:
        return f'{name}: the stream does not end with one summary\n' + run.stdout.decode()
    if any('serial' not in o for o in objects[:-1] if o['event'] != 'confirmation'):
        problems.append('an event without its meter\'s serial number')
    results = {r['serial']: r for r in summary['results']}
    for serial in SERIALS:
        want = (odd_outcome, odd_status) if serial == ODD else ('updated', 0)
        got = (results[serial]['outcome'], results[serial]['exit_status'])
        if got != want:
            problems.append(f'{serial} ended {got}, expected {want}')
        if serial != ODD and serial not in programmed:
            problems.append(f'{serial} is not byte-exact')
        if serial == ODD and odd_outcome in ('no meter', 'up to date') and serial in programmed:
            problems.append(f'{serial} was written')
    if record:
        for suffix in [''] + ['.' + serial for serial in SERIALS]:
            try:
                with open(record[1] + suffix) as f:
                    recording = f.read()
            except OSError as error:
                problems.append(f'no recording {record[1] + suffix}: {error}')
                continue
            opened = set(re.findall(r' open "[^"]*::(TS\d+)::INSTR"', recording))
            if not recording.startswith('tessal-recording 1\n') or \
                    (suffix and opened != {suffix[1:]}):
                problems.append(f'the recording {record[1] + suffix} opens {sorted(opened)}')
    if run.returncode != run_status or summary['exit_status'] != run_status:
        problems.append(f'exit status {run.returncode}, summary {summary["exit_status"]}, '
                        f'expected {run_status}')
    attention = results[ODD].get('attention', '')
    if odd_status != 0 and (ODD not in attention or
                            (odd_status == 1 and 'recover it now with' not in attention)):
        problems.append(f'the summary does not say what to do about {ODD}: {attention!r}')
    if problems:
        return f'{name}: ' + '; '.join(problems) + '\n' + run.stderr.decode()
    print(f'{name}: each meter ended as it should, in {took:.1f} s')
    return None


def run_on_terminal(args, made):
    folder = os.path.join(args.work, 'terminal')
    os.makedirs(folder)
    # Slower blocks: Ctrl-C comes once every meter is being written.
    bench = Bench(args.meter, write_scenario(folder, [], block_ms=10),
                  os.path.join(folder, 'socket'))
    env = dict(os.environ, TESSAL_VISA='sim-socket:' + bench.socket,
               XDG_STATE_HOME=os.path.join(folder, 'state'))
    try:
        status, text, typed = update_driver.run_on_terminal(
            [args.binary, 'update', made['package'], '--all', '--yes'], env, 60,
            lambda output: b'\x03' if all(f'{serial}  Image 1 ['.encode() in output
                                           for serial in SERIALS) else None)
        programmed = bench.programmed(made, os.path.join(folder, 'flash'))
    finally:
        bench.stop()
    with open(os.path.join(folder, 'terminal.txt'), 'w') as f:
        f.write(text)
    if not typed:
        return ('terminal: the meters were never drawn programming image 1\n' + text)
    drawn = [re.sub(r'\x1b\[[0-9]*[A-Za-z]', '', line)
             for line in text.replace('\r\n', '\n').split('\n') if '\x1b[K' in line]
    # The terminal echoes Ctrl-C as "^C" where the cursor is, and the acknowledgement follows.
    too_wide = [line for line in drawn if len(line) >= 60 and ' held: ' not in line]
    if too_wide:
        return (f'terminal: lines wider than the terminal: {too_wide[:3]}')
    if status != -signal.SIGINT:
        return (f'terminal: ended with {status}, expected SIGINT\n{text}')
    if sorted(programmed) != SERIALS or 'old version' not in text:
        return (f'terminal: after Ctrl-C, updated {programmed} of {SERIALS}\n{text}')
    print('on a terminal: one line per meter within 60 columns; Ctrl-C waited for every meter')
    return None


def run_watch(args, made):
    folder = os.path.join(args.work, 'watch')
    os.makedirs(folder)
    scenario = os.path.join(folder, 'line.scenario')
    with open(scenario, 'w') as f:
        for serial, extra in (('TS000001', f'version = {OLDER}'), ('TS000002', f'version = {NEW}'),
                              ('TS000003', f'version = {OLDER}\narrive_ms = 6000')):
            f.write(f'[meter]\nserial = {serial}\nswitch_ms = 500\nblock_ms = 2\n{extra}\n')
    bench = Bench(args.meter, scenario, os.path.join(folder, 'socket'))
    try:
        with open(os.path.join(folder, 'stderr.txt'), 'w') as err:
            tool = subprocess.Popen([args.binary, 'watch', made['package'], '--yes', '--json'],
                                    env=dict(os.environ, TESSAL_VISA='sim-socket:' + bench.socket,
                                             XDG_STATE_HOME=os.path.join(folder, 'state')),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
            watchdog = threading.Timer(120, tool.kill)
            watchdog.start()
            objects, updated = [], set()
            for line in tool.stdout:
                objects.append(json.loads(line))
                event = objects[-1]
                if event.get('event') == 'outcome' and event.get('outcome') == 'updated':
                    updated.add(event['serial'])
                    if event['serial'] == 'TS000001':
                        update_driver.bench(bench.socket, 'power-cycle TS000001')
                    if updated == {'TS000001', 'TS000003'}:
                        # Time for a second update of TS000001, were it to come.
                        time.sleep(5)
                        tool.send_signal(signal.SIGTERM)
            status = tool.wait()
            watchdog.cancel()
        programmed = bench.programmed(made, os.path.join(folder, 'flash'))
    finally:
        bench.stop()
    outcomes = [(o['serial'], o['outcome']) for o in objects if o.get('event') == 'outcome']
    want = [('TS000002', 'up to date'), ('TS000001', 'updated'), ('TS000003', 'updated')]
    summary = objects[-1] if objects else {}
    if sorted(outcomes) != sorted(want) or summary.get('event') != 'summary' or \
            status != -signal.SIGTERM or sorted(programmed) != ['TS000001', 'TS000003']:
        return (f'watch: outcomes {outcomes}, exit {status}, programmed {programmed}, '
                f'last line {summary}')
    print('watch: each meter updated once, the one already on the package passed by')
    return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--binary', required=True, help='tessal-flash')
    p.add_argument('--meter', required=True, help='tessal-virtual-meter')
    p.add_argument('--pack', required=True)
    p.add_argument('--work', required=True)
    args = p.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    made = update_driver.prepare(args.pack, os.path.join(args.work, 'package'), 'test')
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(CASES) + 2) as pool:
        terminal = pool.submit(run_on_terminal, args, made)
        watch = pool.submit(run_watch, args, made)
        problems = [p for p in pool.map(lambda name: run_case(args, made, name), CASES) if p]
        problems += [p for p in (terminal.result(), watch.result()) if p]
    if problems:
        fail('\n'.join(problems))


if __name__ == '__main__':
    main()
