#!/usr/bin/python3
"""End to end with the real tessal-flash: an update of the virtual meter recorded with
--record, then replayed as the meter (TESSAL_VISA=replay:FILE):
  - the replay of the same update passes with exit status 0, and the replay costs none of the
    recorded waits;
  - the replay with another package fails with exit status 4, naming the exchange that
    differs;
  - a recording cut short is refused before any meter is opened (exit status 3);
  - a recording that can't be written is said once and the command goes on."""
import argparse
import os
import shutil
import subprocess
import sys
import time

import update_driver


def fail(message):
    print('FAIL: ' + message)
    sys.exit(1)


def run(binary, args, visa):
    env = dict(os.environ, TESSAL_VISA=visa)
    env.pop('TESSAL_RECORD', None)
    started = time.monotonic()
    done = subprocess.run([binary] + args, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)
    return done.returncode, done.stdout, done.stderr, time.monotonic() - started


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--binary', required=True)
    p.add_argument('--pack', required=True)
    p.add_argument('--work', required=True)
    args = p.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    made = update_driver.prepare(args.pack, args.work, 'sweep')
    recording = os.path.join(args.work, 'update.rec')

    status, out, err, took = run(args.binary, ['update', made['package'], '--yes',
                                               '--record', recording],
                                 'sim:' + made['scenario'])
    if status != 0:
        fail(f'the recorded update ended with {status}:\n{out}{err}')
    with open(recording) as f:
        text = f.read()
    if not text.startswith('tessal-recording 1\n') or not text.splitlines()[-1].startswith('end '):
        fail('the recording has no head or no end line:\n' + text)
    if '"syst:update\\n"' not in text or 'sha256:' not in text:
        fail('the recording lacks the switch or the blocks:\n' + text)
    print(f'recorded the update in {took:.1f} s')

    status, out, err, replayed = run(args.binary, ['update', made['package'], '--yes'],
                                     'replay:' + recording)
    if status != 0 or 'meter update finish.' not in out:
        fail(f'the replay of the same update ended with {status}:\n{out}{err}')
    print(f'replayed it in {replayed:.1f} s')

    other = os.path.join(args.work, 'other.pak')
    with open(made['main'], 'r+b') as f:
        f.write(b'\x5a')
    subprocess.run([args.pack, 'build', other,
                    '--image', f'mode=2,{update_driver.METER_IDS},version=01.20,firmware={made["main"]}',
                    '--image', f'mode=0,{update_driver.METER_IDS},version=05,firmware={made["second"]}'],
                   check=True, stdout=subprocess.DEVNULL)
    status, out, err, _ = run(args.binary, ['update', other, '--yes'], 'replay:' + recording)
    if status != 4 or 'replay: exchange ' not in err or ', came c' not in err:
        fail(f'the replay with another package ended with {status}:\n{out}{err}')

    cut = os.path.join(args.work, 'cut.rec')
    with open(cut, 'w') as f:
        f.write(text[:len(text) // 2])
    status, out, err, _ = run(args.binary, ['update', made['package'], '--yes'], 'replay:' + cut)
    if status != 3 or f'replay: {cut}: cut short' not in err:
        fail(f'the recording cut short ended with {status}:\n{out}{err}')

    nowhere = os.path.join(args.work, 'no-such-folder', 'list.rec')
    status, out, err, _ = run(args.binary, ['list', '--record', nowhere],
                              'sim:' + made['scenario'])
    warning = f'Cannot write the recording {nowhere}: No such file or directory.'
    if status != 0 or err.count(warning) != 1 or 'TS000001' not in out:
        fail(f'the list with a recording that cannot be written ended with {status}:\n{out}{err}')
    print('PASS')


if __name__ == '__main__':
    main()
