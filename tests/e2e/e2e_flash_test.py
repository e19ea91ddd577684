#!/usr/bin/python3
"""End to end with the real tessal-flash on the virtual meter (TESSAL_VISA=sim:FILE), waiting as
the tool really waits. Three runs, each a script's view of it:
  - on a terminal (a pseudo-terminal): the progress bar is redrawn in place and the update ends
    with "meter update finish." and exit status 0; the bar follows the terminal made narrower
    during image 1; on a 40-column one the bar fits its width;
    Ctrl-C and Ctrl-\\ typed during image 1 are acknowledged, the update ends, then the tool
    ends by SIGINT;
  - a meter left in its update mode by an interrupted update, with --yes and --json through a
    pipe: it is updated again without a question, every line reads as JSON, exit status 0; the
    time it took is printed, for whoever runs such recoveries in a loop;
  - SIGHUP and SIGTERM during the update with --json: the stream still ends with the outcome;
  - with a logind of the test's own on a private system bus: the sleep lock is held while the
    meter is written, as the window holds it;
  - two meters on the bus and no --meter: refused with exit status 2, both listed, neither
    touched."""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import update_driver

FINISHED = 'meter update finish.\nPlease restart the meter.'


def fail(message):
    print('FAIL: ' + message)
    sys.exit(1)


def scenario(folder, name, lines):
    path = os.path.join(folder, name)
    with open(path, 'w') as f:
        f.write(''.join(line + '\n' for line in lines))
    return path


def run_on_terminal(binary, package, scenario_path, columns=80, keys_during_image_1=b'',
                    columns_during_image_1=None):
    """The tool on a terminal of `columns`; once image 1 is being programmed, types
    `keys_during_image_1` and resizes the terminal to `columns_during_image_1`."""
    during_image_1 = lambda value: lambda output: value if b'\rImage 1 [' in output else None
    status, text, _ = update_driver.run_on_terminal(
        [binary, 'update', package, '--yes'], dict(os.environ, TESSAL_VISA='sim:' + scenario_path),
        columns, during_image_1(keys_during_image_1), during_image_1(columns_during_image_1))
    return status, text


class PrivateLogind:
    """A system bus of the test's own (a private dbus-daemon) with python-dbusmock's logind on
    it; the tool finds it through DBUS_SYSTEM_BUS_ADDRESS, and the machine's logind is never
    asked."""
    SERVICE = 'org.freedesktop.login1'

    def __enter__(self):
        import dbus
        daemon = subprocess.Popen(['dbus-daemon', '--config-file=/usr/share/dbus-1/session.conf',
                                   '--fork', '--print-address=1', '--print-pid=1'],
                                  stdout=subprocess.PIPE, text=True)
        self.address = daemon.stdout.readline().strip()
        self.daemon_pid = int(daemon.stdout.readline().strip() or 0)
        daemon.stdout.close()
        daemon.wait()
        self.mock = subprocess.Popen(
            ['/usr/bin/python3', '-m', 'dbusmock', '--system', '--template', 'logind'],
            env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(self.address)
        deadline = time.monotonic() + 20
        while not self.bus.name_has_owner(self.SERVICE):
            if time.monotonic() > deadline:
                fail('sleep lock: the mock logind never came onto its bus')
            time.sleep(0.05)
        return self

    def __exit__(self, *_):
        self.mock.terminate()
        self.mock.wait()
        if self.daemon_pid > 0:
            os.kill(self.daemon_pid, signal.SIGTERM)

    def locks(self):
        """The locks logind holds now: what, who, why and mode of each."""
        manager = self.bus.get_object(self.SERVICE, '/org/freedesktop/login1')
        listed = manager.ListInhibitors(dbus_interface='org.freedesktop.login1.Manager')
        return [tuple(str(field) for field in entry[:4]) for entry in listed]


def bar_lines(text, title):
    """The redraws of the progress bar of the stage `title`, as the terminal got them."""
    lines = text.replace('\r\n', '\n').replace('\r', '\n').split('\n')
    return [line.replace('\x1b[K', '') for line in lines
            if '\x1b[K' in line and line.startswith(title + ' ')]


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--binary', required=True)
    p.add_argument('--pack', required=True)
    p.add_argument('--work', required=True)
    args = p.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    made = update_driver.prepare(args.pack, args.work, 'test')
    package = made['package']

    # 1. On a terminal, made narrower during image 1: the bar follows, so image 2's redraws
    # fit the new width.
    status, text = run_on_terminal(args.binary, package, made['scenario'],
                                   columns_during_image_1=40)
    if status != 0:
        fail(f'on a terminal: exit status {status}\n{text}')
    if FINISHED.replace('\n', '\r\n') not in text:
        fail('on a terminal: no "meter update finish."\n' + text)
    if '\r' + 'Image 1 [' not in text or '100%' not in text:
        fail('on a terminal: no progress bar redrawn in place\n' + text)
    wide = [line for line in bar_lines(text, 'Image 1') if len(line) >= 40]
    image_2 = bar_lines(text, 'Image 2')
    if not wide or not image_2 or any(len(line) >= 40 for line in image_2):
        fail(f'narrowed to 40 columns: image 1 drawn {wide[:1]}, image 2 {image_2[-3:]}')
    print('on a terminal: updated, progress bar drawn, and narrowed with the terminal')

    # 1b. A 40-column terminal: the bar fits, so each redraw stays on its line.
    status, text = run_on_terminal(args.binary, package, made['scenario'], columns=40)
    if status != 0:
        fail(f'40 columns: exit status {status}\n{text}')
    too_wide = [line for line in text.replace('\r\n', '\n').replace('\r', '\n').split('\n')
                if '\x1b[K' in line and len(line.replace('\x1b[K', '')) >= 40]
    if too_wide:
        fail(f'40 columns: lines that wrap: {too_wide[:3]}')
    if '\rImage 1 [' not in text:
        fail(f'40 columns: no bar drawn\n{text}')
    print('on a 40-column terminal: the bar fits')

    # 1c. Ctrl-C, then Ctrl-\ (SIGQUIT) during image 1: both are acknowledged at once, the
    # update runs to its end, and then the tool ends by the first of them, so that a shell
    # loop around it stops too.
    status, text = run_on_terminal(args.binary, package, made['scenario'],
                                   keys_during_image_1=b'\x03\x1c')
    for name in ('SIGINT', 'SIGQUIT'):
        if f'{name} held: the meter is being written; the tool ends once the update has ended.' \
                not in text:
            fail(f'Ctrl-C and Ctrl-\\: {name} not acknowledged\n{text}')
    if FINISHED.replace('\n', '\r\n') not in text or status != -signal.SIGINT:
        fail(f'Ctrl-C and Ctrl-\\: exit status {status}, expected the update and then SIGINT\n{text}')
    print('Ctrl-C and Ctrl-\\ on a terminal: acknowledged, the update finished, then SIGINT')

    # 2. A meter left in its update mode; --yes --json through a pipe.
    interrupted = scenario(args.work, 'interrupted.scenario',
                           ['mode = update', 'switch_ms = 2000', 'erase_ms = 300',
                            'block_ms = 20'])
    started = time.monotonic()
    run = subprocess.run([args.binary, 'update', package, '--yes', '--json'],
                         env=dict(os.environ, TESSAL_VISA='sim:' + interrupted),
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    took = time.monotonic() - started
    if run.returncode != 0:
        fail(f'recovery: exit status {run.returncode}\n{run.stdout.decode()}\n{run.stderr.decode()}')
    objects = [json.loads(line) for line in run.stdout.decode().splitlines()]
    outcome = objects[-1]
    if outcome.get('event') != 'outcome' or outcome.get('outcome') != 'updated':
        fail(f'recovery: last object {outcome}')
    if not outcome['status'].endswith(FINISHED):
        fail(f'recovery: status {outcome["status"]!r}')
    if objects[0].get('question') != 'The system version will update to 01.20-05-01.':
        fail(f'recovery: first object {objects[0]}')
    done = [o['percent'] for o in objects if o['event'] == 'progress' and o['stage'] == 'image 2']
    if not done or done[-1] != 100:
        fail(f'recovery: image 2 progress {done}')
    print(f'recovery of a meter in its update mode: updated without a question in {took:.1f} s')

    # 2b. SIGHUP and then SIGTERM during image 1, with --json through a pipe (a terminal closed
    # and a session ending): the update ends, the stream still ends with its outcome, which
    # names the signal, and then the tool ends by the first of them.
    tool = subprocess.Popen([args.binary, 'update', package, '--yes', '--json'],
                            env=dict(os.environ, TESSAL_VISA='sim:' + made['scenario']),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    lines = []
    for line in tool.stdout:
        lines.append(json.loads(line))
        if len(lines) > 1 and lines[-1].get('event') == 'progress' and \
                lines[-2].get('event') != 'progress':
            tool.send_signal(signal.SIGHUP)
            tool.send_signal(signal.SIGTERM)
    status = tool.wait(timeout=120)
    err = tool.stderr.read().decode()
    last = lines[-1] if lines else {}
    if last.get('event') != 'outcome' or last.get('outcome') != 'updated' or \
            last.get('held_signal') != 'SIGHUP' or status != -signal.SIGHUP:
        fail(f'signals with --json: exit status {status}, last line {last}\n{err}')
    if 'SIGTERM held: the meter is being written' not in err:
        fail(f'signals with --json: SIGTERM not acknowledged\n{err}')
    print('SIGHUP and SIGTERM with --json: the stream ends with the outcome, then SIGHUP')

    # 2c. The sleep lock, taken by tessal-flash itself as by the window: logind lists it while
    # image 1 is programmed.
    with PrivateLogind() as logind:
        tool = subprocess.Popen([args.binary, 'update', package, '--yes', '--json'],
                                env=dict(os.environ, TESSAL_VISA='sim:' + made['scenario'],
                                         DBUS_SYSTEM_BUS_ADDRESS=logind.address),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        held = None
        for line in tool.stdout:
            event = json.loads(line)
            if held is None and event.get('event') == 'progress' and \
                    event.get('stage') == 'image 1':
                held = logind.locks()
        status = tool.wait(timeout=120)
        err = tool.stderr.read().decode()
    if status != 0:
        fail(f'sleep lock: exit status {status}\n{err}')
    expected = [('sleep:shutdown:idle', 'Tessal_update', "Updating the meter's firmware", 'block')]
    if held != expected:
        fail(f'sleep lock: logind held {held} during image 1, expected {expected}\n{err}')
    print('sleep lock: held by tessal-flash while the meter is written')

    # 3. Two meters, no --meter.
    two = scenario(args.work, 'two.scenario',
                   ['[meter]', 'serial = TS000001', f'flash_out = {args.work}/flash-1',
                    '[meter]', 'serial = TS000002', f'flash_out = {args.work}/flash-2'])
    run = subprocess.run([args.binary, 'update', package, '--yes'],
                         env=dict(os.environ, TESSAL_VISA='sim:' + two),
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    err = run.stderr.decode()
    if run.returncode != 2 or 'TS000001' not in err or 'TS000002' not in err:
        fail(f'two meters: exit status {run.returncode}\n{err}')
    for serial in ('1', '2'):
        with open(os.path.join(args.work, f'flash-{serial}', 'traffic.txt')) as f:
            if f.read().strip():
                fail(f'two meters: meter {serial} was talked to')
    print('two meters and no --meter: refused, both listed, neither touched')


if __name__ == '__main__':
    main()
