#!/usr/bin/python3
"""End to end: the real Tessal_update window on a virtual screen updates the virtual meter
with a package built by the package tool, driven as a person would drive it. Checks the
final status text read from the window, the confirmation it asked, and the meter's flash."""
import argparse
import json
import os
import shutil
import subprocess
import sys

import update_driver

EXPECTED_QUESTION = 'The system version 01.20-05-01 will update to 01.20-05-01'
EXPECTED_STATUS = ('Tessal,TDM-3065,TS000001,01.20-05-01\n'
                   '\n'
                   'USB0::0x5453::0x4D31::TS000001::INSTR\n'
                   '\n'
                   'The first file load complete.\n'
                   'The second file load complete.\n'
                   'meter update finish.\n'
                   'Please restart the meter.')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--binary', required=True)
    parser.add_argument('--pack', required=True)
    parser.add_argument('--work', required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    made = update_driver.prepare(args.pack, args.work, 'test')
    shots = os.path.join(args.work, 'screenshots')
    result_file = os.path.join(args.work, 'result.json')
    subprocess.run(['/usr/bin/python3', update_driver.__file__, 'drive', '--binary', args.binary,
                    '--scenario', made['scenario'], '--package', made['package'],
                    '--shots', shots, '--json', result_file], check=True, timeout=240)
    with open(result_file) as f:
        result = json.load(f)

    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    check(result['question'] == EXPECTED_QUESTION, f'question was {result["question"]!r}')
    check(result['status'] == EXPECTED_STATUS, f'final status was {result["status"]!r}')
    check(result['exit_code'] == 0, f'the tool ended with {result["exit_code"]}')
    for target, firmware in (('target2.bin', made['main']), ('target0.bin', made['second'])):
        path = os.path.join(made['flash'], target)
        with open(firmware, 'rb') as f:
            expected = f.read()
        actual = open(path, 'rb').read() if os.path.exists(path) else None
        check(actual == expected, f'{target}: the meter holds {len(actual or b"")} bytes, '
                                  f'not the {len(expected)} of {os.path.basename(firmware)}')
    names = [os.path.basename(path) for path in result['screenshots']]
    check(names == ['01-start.png', '02-programming.png', '03-end.png'], f'screenshots: {names}')
    contents = [open(path, 'rb').read() for path in result['screenshots'] if os.path.exists(path)]
    check(len(set(contents)) == len(contents), 'two screenshots show the same screen')

    print('screenshots:', *result['screenshots'], sep='\n  ')
    if failures:
        print('console of the tool:\n' + result.get('console', ''))
        for failure in failures:
            print('FAILED: ' + failure)
        return 1
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
