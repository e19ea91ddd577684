#!/usr/bin/python3
"""End to end: the real Tessal_update window on a virtual screen updates the virtual meter
with a package built by the package tool, driven as a person would drive it. Checks the
final status text read from the window, the confirmation it asked, the meter's flash, the
progress bar rising while the meter is written and gone after, "Select" greyed meanwhile and
usable again after, the share in the title, and the record the update left. With --close-during-update (a package that takes several seconds) it
also checks that the window manager's close gets the box that refuses it, that the window
answered the window manager's ping all along, and that the window closed itself after the
update. With --late the meter is plugged in only after the window has come up without one, and
the window has to find it by itself. With --fail the meter falls silent in image 1 after the
close or the signal: the window must then show the failure and stay (a close), or tell it on
standard error and exit with status 1 (SIGTERM)."""
import argparse
import hashlib
import json
import os
import re
import signal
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
WAITING_TEXT = 'Waiting for a meter: connect it with its USB cable.'
# Plugged in after the start-up search (3 s + 1 s) has come up empty.
ARRIVE_MS = 9000


FAILED_END = 'The first file load fail.\nThe update is fail.\nPlease update again.\n'
# Image 1 of the long package has 640 blocks; the close or the signal comes at about 40 %.
FAIL_AT_BLOCK = 450


def signal_outcome(result, made, check, failures, failing):
    """SIGTERM during the writes: the update runs to its end. When it succeeded the tool ends by
    the signal; when it failed, the failure is on standard error and the exit status is 1."""
    console = result.get('console', '')
    check('SIGTERM held: the meter is being written' in console,
          'the held signal was not acknowledged')
    if failing:
        check(result['exit_code'] == 1,
              f'the tool ended with {result["exit_code"]}, not 1 for the failed update')
        check(FAILED_END.rstrip('\n') in console, 'the failure was not told on standard error')
        check(any(FAILED_END.replace('\n', '\\n') in text for text in result['records'].values()),
              'the record lacks the failure')
        return report(result, failures)
    check(result['exit_code'] == -signal.SIGTERM,
          f'the tool ended with {result["exit_code"]}, not by SIGTERM after the update')
    check('Program LPC2148 OK!' in console and 'Program LPC2103 OK!' in console,
          'the update did not run to its end')
    return report(result, failures)


def close_then_failure_outcome(result, check, failures):
    """A close asked for during the writes, then the update fails: the window stays open with
    the failure in its status text until the person closes it."""
    check(result['warning'] == update_driver.CLOSE_REFUSED, f'the box said {result["warning"]!r}')
    check((result['status'] or '').endswith(FAILED_END), f'final status was {result["status"]!r}')
    check(result.get('open_after_failure') is True,
          'the window closed itself over the failure' if result.get('open_after_failure') is False
          else 'the window did not show the failure')
    select_greyed_while_writing(result, check)
    check(result['exit_code'] == 0, f'the tool ended with {result["exit_code"]}')
    return report(result, failures)


def select_greyed_while_writing(result, check):
    """"Select" would do nothing while the meter is written, so it must not look pressable; once
    the update has ended, failed or not, it is usable again."""
    check(result['select_while_writing'] == [False],
          f'"Select" while the meter was written: sensitive {result["select_while_writing"]}')
    check(result['select_after'] is True, '"Select" was not usable again after the update')


def report(result, failures):
    print('screenshots:', *result['screenshots'], sep='\n  ')
    if failures:
        print('console of the tool:\n' + result.get('console', ''))
        for failure in failures:
            print('FAILED: ' + failure)
        return 1
    print('passed')
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--binary', required=True)
    parser.add_argument('--pack', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--close-during-update', action='store_true')
    parser.add_argument('--signal-during-update', action='store_true')
    parser.add_argument('--late', action='store_true')
    parser.add_argument('--fail', action='store_true',
                        help='the meter falls silent in image 1 after the close or the signal')
    args = parser.parse_args()
    closing = args.close_during_update
    signalled = args.signal_during_update

    shutil.rmtree(args.work, ignore_errors=True)
    made = update_driver.prepare(args.pack, args.work, 'long' if closing or signalled else 'test',
                                 ARRIVE_MS if args.late else None,
                                 FAIL_AT_BLOCK if args.fail else None)
    shots = os.path.join(args.work, 'screenshots')
    result_file = os.path.join(args.work, 'result.json')
    subprocess.run(['/usr/bin/python3', update_driver.__file__, 'drive', '--binary', args.binary,
                    '--scenario', made['scenario'], '--package', made['package'],
                    '--shots', shots, '--json', result_file,
                    '--state', os.path.join(args.work, 'state')]
                   + (['--late'] if args.late else [])
                   + (['--close-during-update'] if closing else [])
                   + (['--signal-during-update'] if signalled else []), timeout=240)
    with open(result_file) as f:
        result = json.load(f)

    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    check(not result.get('error'), f'the drive stopped: {result.get("error")}')
    if signalled:
        return signal_outcome(result, made, check, failures, args.fail)
    if args.fail:
        return close_then_failure_outcome(result, check, failures)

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
    # The bar counts each image from 0 to 100: it rises within an image and ends full.
    progress = result['progress']
    runs = [[]]
    for value in progress:
        if runs[-1] and value < runs[-1][-1]:
            runs.append([])
        runs[-1].append(value)
    check(len(runs[0]) >= 3 and len(runs) <= 2 and progress[-1] == 100,
          f'the progress bar went {progress}')
    check(result['progress_at_end'] is False, 'the progress bar still shows after the update')
    select_greyed_while_writing(result, check)
    texts = result['progress_texts']
    check(any(re.fullmatch(r'Image 1: \d+/\d+ blocks, \d+%', text) for text in texts),
          f'progress texts: {texts}')
    titles = result['titles']
    check(any(re.fullmatch(r'\d+% — VUZ erorad', title.split('"')[1] if '"' in title else '')
              for title in titles), f'titles: {titles}')
    check(titles and titles[-1].endswith('"VUZ erorad"'), f'the title at the end: {titles[-1:]}')
    check('_NET_WM_PING' in (result['ping_protocol'] or ''),
          f'the window takes no ping: {result["ping_protocol"]}')
    check(not result['not_responding'], 'the window manager marked the window "Not Responding"')
    names = [os.path.basename(path) for path in result['screenshots']]
    expected_shots = (['start', 'programming', 'close-refused', 'end'] if closing
                      else ['start', 'programming', 'end'])
    if args.late:
        check(result['no_meter_box'] == 'Can not find USBTMC device!\n',
              f'the no-meter box said {result["no_meter_box"]!r}')
        check(result['waiting'] == WAITING_TEXT, f'while waiting the window said {result["waiting"]!r}')
        check(result.get('select_while_waiting') is False, '"Select" could be pressed without a meter')
        expected_shots = ['waiting'] + expected_shots
    expected_names = [f'{n:02d}-{name}.png' for n, name in enumerate(expected_shots, 1)]
    check(names == expected_names, f'screenshots: {names}')
    if closing:
        check(result['warning'] == update_driver.CLOSE_REFUSED, f'the box said {result["warning"]!r}')
        check(any(re.search(r'\d+:\d\d left$', text) for text in texts),
              f'no time left in {texts}')
    # One record of the update, named by its start and the meter's serial, that tells which
    # package went in and how it ended.
    records = result['records']
    check(len(records) == 1, f'records: {sorted(records)}')
    for name, text in records.items():
        check(re.fullmatch(r'\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d_TS000001\.log', name) is not None,
              f'record named {name}')
        with open(made['package'], 'rb') as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        for line in (f' package: {made["package"]}\n', f' package SHA-256: {digest}\n',
                     ' answer: Yes\n', ' console: Program Flash OK!\n',
                     ' outcome: ' + EXPECTED_STATUS.replace('\n', '\\n') + '\n'):
            check(line in text, f'the record lacks {line!r}:\n{text}')
    contents = [open(path, 'rb').read() for path in result['screenshots'] if os.path.exists(path)]
    check(len(set(contents)) == len(contents), 'two screenshots show the same screen')

    return report(result, failures)


if __name__ == '__main__':
    sys.exit(main())
