#!/usr/bin/python3
"""End to end with two meters on the bus at start-up: the real Tessal_update window asks which
one to update in its chooser, the driver picks the second row, and the second meter is updated
while the first gets nothing but the chooser's short identify."""
import argparse
import json
import os
import shutil
import subprocess
import sys

import update_driver

ROWS = [['TDM-3065', f'TS00000{n}', '01.20-05-01', f'USB0::0x5453::0x4D31::TS00000{n}::INSTR']
        for n in (1, 2)]
EXPECTED_STATUS = ('Tessal,TDM-3065,TS000002,01.20-05-01\n'
                   '\n'
                   'USB0::0x5453::0x4D31::TS000002::INSTR\n'
                   '\n'
                   'The first file load complete.\n'
                   'The second file load complete.\n'
                   'meter update finish.\n'
                   'Please restart the meter.')
# What the chooser's short identify sends, as the virtual meter writes its traffic.
SURVEY = 'L0\n*idn?\\x0A\n'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--binary', required=True)
    parser.add_argument('--pack', required=True)
    parser.add_argument('--work', required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    made = update_driver.prepare(args.pack, args.work, 'test')
    scenario = os.path.join(args.work, 'bus.scenario')
    with open(scenario, 'w') as f:
        for n in (1, 2):
            f.write(f'[meter]\nserial = TS00000{n}\nerase_ms = 300\nblock_ms = 20\n'
                    f'flash_out = {os.path.join(args.work, f"flash-{n}")}\n')
    result_file = os.path.join(args.work, 'result.json')
    subprocess.run(['/usr/bin/python3', update_driver.__file__, 'drive', '--binary', args.binary,
                    '--scenario', scenario, '--package', made['package'],
                    '--shots', os.path.join(args.work, 'screenshots'), '--json', result_file,
                    '--state', os.path.join(args.work, 'state'), '--choose', '1'],
                   check=True, timeout=240)
    with open(result_file) as f:
        result = json.load(f)

    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    check(result.get('chooser_rows') == ROWS, f'the chooser showed {result.get("chooser_rows")!r}')
    check(result['status'] == EXPECTED_STATUS, f'final status was {result["status"]!r}')
    check(result['exit_code'] == 0, f'the tool ended with {result["exit_code"]}')
    with open(made['main'], 'rb') as f:
        main_firmware = f.read()
    second = os.path.join(args.work, 'flash-2', 'target2.bin')
    check(os.path.exists(second) and open(second, 'rb').read() == main_firmware,
          'the chosen meter does not hold the main firmware')
    with open(os.path.join(args.work, 'flash-1', 'traffic.txt')) as f:
        first = f.read()
    check(first == SURVEY, f'the first meter received {first!r}')
    check(list(result['records']) and all(name.endswith('_TS000002.log') for name in result['records']),
          f'records: {sorted(result["records"])}')

    if failures:
        print('console of the tool:\n' + result.get('console', ''))
        for failure in failures:
            print('FAILED: ' + failure)
        return 1
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
