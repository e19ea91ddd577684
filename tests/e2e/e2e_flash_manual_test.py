#!/usr/bin/python3
"""The examples of the tessal-flash manual page, run as printed (read from the page itself) with
the real tessal-flash on the virtual meter, with no, one and two meters on the bus; and
"list --json" giving exactly one object per meter, with the keys the page names.
Each example runs in bash in a folder holding firmware.pak, with tessal-flash on the PATH."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys

import update_driver

FINISHED = 'meter update finish.'
LIST_KEYS = {'resource', 'model', 'serial', 'version', 'mode'}


def fail(message):
    print('FAIL: ' + message)
    sys.exit(1)


def examples(manual):
    """The indented blocks of the EXAMPLES section, in order."""
    with open(manual) as f:
        text = f.read()
    section = text.split('## EXAMPLES', 1)[1].split('\n## ', 1)[0]
    blocks, current = [], []
    for line in section.split('\n'):
        if line.startswith('    '):
            current.append(line[4:])
        elif current and line.strip():
            blocks.append('\n'.join(current))
            current = []
    if current:
        blocks.append('\n'.join(current))
    return blocks


def bus(folder, serials):
    """A scenario with these meters; none: the bus is empty."""
    path = os.path.join(folder, f'bus-{len(serials)}.scenario')
    with open(path, 'w') as f:
        if not serials:
            f.write('fault = no-instrument\n')
        for serial in serials:
            f.write(f'[meter]\nserial = {serial}\nswitch_ms = 200\n')
    return path


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--binary', required=True)
    p.add_argument('--pack', required=True)
    p.add_argument('--manual', required=True)
    p.add_argument('--work', required=True)
    args = p.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    made = update_driver.prepare(args.pack, args.work, 'sweep')
    shutil.copy(made['package'], os.path.join(args.work, 'firmware.pak'))
    update_one, update_each, record_and_replay = examples(args.manual)
    path = os.path.dirname(os.path.abspath(args.binary)) + os.pathsep + os.environ['PATH']

    # What each example must end with, for 0, 1 and 2 meters: its exit status and how many
    # updates it finished. The replay of a recording ends as the recorded run did.
    expected = {
        0: {update_one: (1, 0), update_each: (0, 0), record_and_replay: (3, 0)},
        1: {update_one: (0, 1), update_each: (0, 1), record_and_replay: (0, 2)},
        2: {update_one: (1, 0), update_each: (0, 2), record_and_replay: (2, 0)},
    }
    for count, serials in ((0, []), (1, ['TS000001']), (2, ['TS000001', 'TS000002'])):
        env = dict(os.environ, PATH=path, TESSAL_VISA='sim:' + bus(args.work, serials))
        listed = subprocess.run([args.binary, 'list', '--json'], env=env, capture_output=True,
                                text=True, timeout=60)
        objects = [json.loads(line) for line in listed.stdout.splitlines()]
        if [o.get('serial') for o in objects] != serials or any(set(o) != LIST_KEYS for o in objects):
            fail(f'{count} meters: list --json wrote {listed.stdout!r}')
        if listed.returncode != (0 if serials else 3):
            fail(f'{count} meters: list --json exit status {listed.returncode}')
        for example, (status, updates) in expected[count].items():
            run = subprocess.run(['bash', '-c', example], cwd=args.work, env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=180)
            finished = run.stdout.count(FINISHED)
            if run.returncode != status or finished != updates or 'Traceback' in run.stderr:
                fail(f'{count} meters: {example!r} ended {run.returncode} with {finished} updates, '
                     f'expected {status} with {updates}\n{run.stdout}\n{run.stderr}')
        print(f'{count} meters: list --json and the examples as the manual says')


if __name__ == '__main__':
    main()
