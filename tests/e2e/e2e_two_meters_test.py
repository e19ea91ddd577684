#!/usr/bin/python3
"""End to end with two meters of one model on the bus: the real Tessal_update window updates
meter A (listed first, the first row of the chooser) while meter B waits beside it, in its update mode or
in normal mode. A either comes back 4.5 s after "syst:update" and is programmed, or never comes
back and the update fails. In every case B receives nothing but the chooser's short identify at
start-up (A is its first row, taken as it is)."""
import argparse
import json
import os
import shutil
import subprocess
import sys

import update_driver

CONNECTION = ('Tessal,TDM-3065,TS000001,01.20-05-01\n'
              '\n'
              'USB0::0x5453::0x4D31::TS000001::INSTR\n')
SUCCESS = CONNECTION + ('\n'
                        'The first file load complete.\n'
                        'The second file load complete.\n'
                        'meter update finish.\n'
                        'Please restart the meter.')
FAILURE = CONNECTION + 'update fail.\nPlease restart the procedure.'
GONE = 'The meter with serial number TS000001 did not come back.'

CASES = [
    # name, meter A's lines, A comes back
    ('A never returns', ['fault = no-return'], False),
    ('A back after 4.5 s', ['switch_ms = 4500'], True),
]


def scenario(folder, a_lines, b_in_update_mode):
    path = os.path.join(folder, 'bus.scenario')
    with open(path, 'w') as f:
        f.write('[meter]   # A\n'
                'serial = TS000001\n'
                'erase_ms = 300\nblock_ms = 20\n'
                + ''.join(line + '\n' for line in a_lines)
                + f'flash_out = {os.path.join(folder, "flash-a")}\n'
                '[meter]   # B\n'
                'serial = TS000002\n'
                + ('mode = update\n' if b_in_update_mode else '')
                + f'flash_out = {os.path.join(folder, "flash-b")}\n')
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--binary', required=True)
    parser.add_argument('--pack', required=True)
    parser.add_argument('--work', required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    made = update_driver.prepare(args.pack, args.work, 'test')
    failures = []
    for name, a_lines, a_returns in CASES:
        for b_in_update_mode in (True, False):
            case = f'{name}, B in {"update" if b_in_update_mode else "normal"} mode'
            folder = os.path.join(args.work, case.replace(' ', '-').replace(',', ''))
            os.makedirs(folder)
            result_file = os.path.join(folder, 'result.json')
            subprocess.run(['/usr/bin/python3', update_driver.__file__, 'drive',
                            '--binary', args.binary,
                            '--scenario', scenario(folder, a_lines, b_in_update_mode),
                            '--package', made['package'], '--shots', os.path.join(folder, 'shots'),
                            '--json', result_file, '--choose', '0'], check=True, timeout=300)
            with open(result_file) as f:
                result = json.load(f)

            def check(condition, message):
                if not condition:
                    failures.append(f'{case}: {message}')

            with open(os.path.join(folder, 'flash-b', 'traffic.txt')) as f:
                traffic_b = f.read()
            # The chooser's short identify at start-up, and not one byte after it.
            check(traffic_b == 'L0\n*idn?\\x0A\n', f'meter B received {traffic_b!r}')
            expected = SUCCESS if a_returns else FAILURE
            check(result['status'] == expected, f'final status was {result["status"]!r}')
            warned = any(GONE in text for text in result['warnings'])
            check(warned != a_returns, f'warnings: {result["warnings"]!r}')
            check(result['exit_code'] == 0, f'the tool ended with {result["exit_code"]}')
            with open(made['main'], 'rb') as f:
                main_firmware = f.read()
            with open(os.path.join(folder, 'flash-a', 'target2.bin'), 'rb') as f:
                programmed = f.read()
            check((programmed == main_firmware) == a_returns,
                  f'meter A holds {len(programmed)} bytes of the main controller')
            print(f'{case}: {"ok" if not any(x.startswith(case) for x in failures) else "FAILED"}')
            if any(x.startswith(case) for x in failures):
                print('console of the tool:\n' + result.get('console', ''))

    for failure in failures:
        print('FAILED: ' + failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
