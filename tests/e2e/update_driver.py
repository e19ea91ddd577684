#!/usr/bin/python3
"""Drives the real Tessal_update window the way a person would, through the accessibility
bus (dogtail), on a virtual screen with a window manager (openbox) that pings its windows:
waits for the window, presses "Select", types the package's path into the file dialog,
answers the confirmation with Yes, follows the progress bar while the meter is written, waits
for the update to end, reads the status text and presses "Exit". Takes screenshots of the
screen at the start, while the first image is programmed (the progress bar showing) and at
the end. With --close-during-update it asks the window manager to close the window (Alt+F4)
while the first image is programmed, reads the box that refuses it, watches the title for the
window manager's "Not Responding" mark, and after the update dismisses the box, upon which
the window closes itself. With --signal-during-update it sends the tool SIGTERM while the first
image is programmed instead, and waits for the tool to end.

    update_driver.py prepare --pack TESSAL_PACK --folder DIR [--demo | --long] [--arrive-ms N]
        writes DIR/main.bin, DIR/second.bin, the package DIR/test.pak (DIR/demo.pak with
        --demo, DIR/long.pak with --long) built with the package tool, and DIR/test.scenario
        (demo.scenario, long.scenario), a virtual meter that writes its flash to DIR/flash when
        the tool ends (and is plugged in N ms after the start with --arrive-ms)
    update_driver.py drive --binary TESSAL_UPDATE (--scenario FILE | --socket PATH)
                           --package FILE [--shots DIR] [--json FILE] [--runtime DIR]
                           [--late] [--choose N] [--state DIR]
                           [--close-during-update | --signal-during-update]
        runs the update on a virtual screen (Xvfb) with its own D-Bus session and
        accessibility bus, prints the final status text and names the screenshots. With
        --choose N the tool finds several meters and the driver picks row N of its chooser. With
        --late the meter is not there at the start: the driver closes the no-meter box and
        waits in the window until the meter is plugged in. The update records go to
        DIR/tessal-update (--state; a fresh folder otherwise) and into the JSON result.
        --socket: the meter is served by tessal-virtual-meter on PATH; when the tool asks
        for the meter to be restarted, the person switches it off and on there.
        --runtime: the runtime folder, for runs that must
        share it. The tool may end (or be ended) at any point: the run then ends too.

Runs with Debian's /usr/bin/python3, where dogtail and the AT-SPI bindings live.
"""
import argparse
import fcntl
import json
import os
import pty
import random
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

INSIDE = 'TESSAL_UPDATE_DESKTOP'

# Firmware sizes (whole 256-byte blocks) and meter timings: short for the test, close to a
# real meter for the demo so that the progress can be followed.
PROFILES = {
    'test': {'main_kib': 32, 'second_kib': 8, 'switch_ms': 2000, 'erase_ms': 300, 'block_ms': 20},
    'demo': {'main_kib': 96, 'second_kib': 24, 'switch_ms': 2500, 'erase_ms': 1500, 'block_ms': 12},
    # Several seconds of blocks, past the point where the time left is estimated.
    'long': {'main_kib': 160, 'second_kib': 16, 'switch_ms': 2000, 'erase_ms': 300, 'block_ms': 12},
    # Two blocks per image and no meter delays: the fewest exchanges that still hold every
    # kind of step (the held-back block of the main controller among them).
    'sweep': {'main_kib': 0.5, 'second_kib': 0.5, 'switch_ms': 200, 'erase_ms': 0, 'block_ms': 0},
}
METER_IDS = 'vid=0x5453,pid=0x4D31'

WAITING_TEXT = 'Waiting for a meter: connect it with its USB cable.'
NO_DEVICE_TEXT = 'Can not find USBTMC device!'
WINDOW_TITLE = 'VUZ erorad'
CLOSE_REFUSED = ('The meter is being updated.\nClosing now would leave it in its update mode.\n'
                 'This window closes itself once the update has ended, unless it failed.')
NOT_RESPONDING = 'Not Responding'
RESTART_QUESTION = 'Please restart the meter.'

STATUS_ENDINGS = ('Please restart the meter.', 'Please update again.', 'Please update again.\n',
                  'Please restart the procedure.')


# --- the package and the meter ------------------------------------------------------------

def firmware(size, seed):
    generator = random.Random(seed)
    return bytes(generator.getrandbits(8) for _ in range(size))


def prepare(pack_tool, folder, profile, arrive_ms=None, fail_at_block=None):
    settings = PROFILES[profile]
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    main = os.path.join(folder, 'main.bin')
    second = os.path.join(folder, 'second.bin')
    with open(main, 'wb') as f:
        f.write(firmware(int(settings['main_kib'] * 1024), 1))
    with open(second, 'wb') as f:
        f.write(firmware(int(settings['second_kib'] * 1024), 2))
    package = os.path.join(folder, f'{profile}.pak')
    subprocess.run([pack_tool, 'build', package,
                    '--image', f'mode=2,{METER_IDS},version=01.20,firmware={main}',
                    '--image', f'mode=0,{METER_IDS},version=05,firmware={second}'],
                   check=True, stdout=subprocess.DEVNULL)
    flash = os.path.join(folder, 'flash')
    scenario = os.path.join(folder, f'{profile}.scenario')
    with open(scenario, 'w') as f:
        f.write('# A meter in normal mode at firmware 01.20-05-01, as the package expects.\n'
                f'switch_ms = {settings["switch_ms"]}\n'
                f'erase_ms = {settings["erase_ms"]}\n'
                f'block_ms = {settings["block_ms"]}\n'
                f'flash_out = {flash}\n')
        if arrive_ms is not None:
            f.write(f'# plugged in after the start\narrive_ms = {arrive_ms}\n')
        if fail_at_block is not None:
            f.write('# falls silent in the middle of image 1: the update fails\n'
                    f'fault = block-silent mode=2 block={fail_at_block}\n')
    return {'package': package, 'scenario': scenario, 'flash': flash, 'main': main, 'second': second}


# --- the virtual desktop ------------------------------------------------------------------

def run_inside_desktop(argv):
    """Runs this script again on a fresh virtual screen with a D-Bus session of its own."""
    env = dict(os.environ)
    env[INSIDE] = '1'
    for name in ('DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'AT_SPI_BUS_ADDRESS',
                 'QT_QPA_PLATFORM', 'XAUTHORITY'):
        env.pop(name, None)
    command = ['xvfb-run', '--auto-servernum', '--server-args=-screen 0 1024x768x24 -nolisten tcp',
               'dbus-run-session', '--', '/usr/bin/python3', os.path.abspath(__file__)] + argv
    return subprocess.call(command, env=env)


def screenshot(folder, name, taken):
    path = os.path.join(folder, f'{len(taken) + 1:02d}-{name}.png')
    subprocess.run(['import', '-window', 'root', path], check=True)
    taken.append(path)
    return path


class AppOutput:
    """Collects what the updater writes to its console, as it arrives."""

    def __init__(self, stream):
        self.text = b''
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        while True:
            chunk = stream.read1(4096) if hasattr(stream, 'read1') else stream.read(1)
            if not chunk:
                return
            with self.lock:
                self.text += chunk

    def wait_for(self, marker, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if marker in self.text:
                    return True
            time.sleep(0.05)
        return False


class ToolEnded(Exception):
    """The tool's process ended while the person was still waiting for it."""


# Set by drive(): tells whether the tool still runs.
tool_running = lambda: True


def run_on_terminal(argv, env, columns=80, type_when=None, resize_when=None):
    """Runs `argv` with a pseudo-terminal of `columns` as its standard input, output and error,
    as a shell on a terminal starts it. `type_when(output so far)` returns the keys to type,
    once (b'\\x03' is Ctrl-C: the terminal turns it into a signal for the tool, as it does for
    a person). `resize_when(output so far)` returns the width the person then gives the
    terminal, once. Returns the exit code (negative: the signal that ended it), what the
    terminal showed, and whether the keys were typed."""
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(sys.stdout.fileno(), termios.TIOCSWINSZ, struct.pack('HHHH', 24, columns, 0, 0))
        # A test run in the background of a script has Ctrl-C and Ctrl-\ ignored, and an ignored
        # signal stays ignored across exec.
        for number in (signal.SIGINT, signal.SIGQUIT):
            signal.signal(number, signal.SIG_DFL)
        os.execve(argv[0], argv, env)
    output, typed, resized = b'', False, False
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
        keys = type_when(output) if type_when and not typed else None
        if keys:
            os.write(fd, keys)
            typed = True
        width = resize_when(output) if resize_when and not resized else None
        if width:
            # As a terminal window resized: the new size, and SIGWINCH to the tool.
            fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 24, width, 0, 0))
            resized = True
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), output.decode('utf-8', 'replace'), typed


def wait_for(what, probe, timeout):
    """Polls `probe` until it returns something true. Calls into a window that is busy or
    whose node has just gone fail, so failing calls are retried too."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        if not tool_running():
            raise ToolEnded(f'the tool ended while waiting for {what}')
        try:
            result = probe()
            if result:
                return result
        except Exception as error:  # the application is busy or the node is gone
            last_error = error
        time.sleep(0.25)
    raise TimeoutError(f'gave up waiting for {what}' + (f' ({last_error})' if last_error else ''))


def start_window_manager():
    """openbox, which pings a window it asks to close and marks one that does not answer."""
    manager = subprocess.Popen(['openbox', '--sm-disable'], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    wait_for('the window manager', lambda: '_NET_SUPPORTING_WM_CHECK(WINDOW)' in subprocess.run(
        ['xprop', '-root', '_NET_SUPPORTING_WM_CHECK'], capture_output=True, text=True).stdout, 20)
    return manager


def x_window(title_part):
    """The X window id of the top-level window whose title contains `title_part`."""
    found = subprocess.run(['xdotool', 'search', '--name', title_part], capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


def x_property(window_id, name):
    shown = subprocess.run(['xprop', '-id', window_id, name], capture_output=True, text=True)
    return shown.stdout.strip()


def bench(socket_path, text):
    """What the person at the bench does to the meter served by tessal-virtual-meter."""
    import socket as sockets
    import struct
    with sockets.socket(sockets.AF_UNIX, sockets.SOCK_STREAM) as link:
        link.connect(socket_path)
        request = b'B' + text.encode()
        link.sendall(struct.pack('<I', len(request)) + request)
        answer = b''
        while len(answer) < 4 or len(answer) < 4 + struct.unpack('<I', answer[:4])[0]:
            chunk = link.recv(65536)
            if not chunk:
                raise ConnectionError('the virtual meter did not answer')
            answer += chunk
        body = answer[4:]
        status = struct.unpack('<i', body[:4])[0]
        if status != 0:
            raise ConnectionError(f'the virtual meter refused "{text}": {body[4:].decode()}')
        return body[4:].decode()


def drive(args):
    global tool_running
    subprocess.run(['gsettings', 'set', 'org.gnome.desktop.interface', 'toolkit-accessibility',
                    'true'], check=True)
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    env = dict(os.environ)
    env['TESSAL_VISA'] = 'sim-socket:' + args.socket if args.socket else 'sim:' + args.scenario
    env['QT_LINUX_ACCESSIBILITY_ALWAYS_ON'] = '1'
    # A runtime folder of the run's own, apart from any other copy of the tool on the machine
    # (a demo, another test run).
    env['XDG_RUNTIME_DIR'] = args.runtime or tempfile.mkdtemp(prefix='tessal-e2e-runtime-')
    # The update records of this run stay with it.
    state = args.state or tempfile.mkdtemp(prefix='tessal-e2e-state-')
    env['XDG_STATE_HOME'] = state
    window_manager = start_window_manager()
    # No terminal: the tool's key waits return at once, as when it is started from a menu.
    app = subprocess.Popen([args.binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, cwd=os.path.dirname(args.package))
    tool_running = lambda: app.poll() is None
    output = AppOutput(app.stdout)
    result = {'screenshots': [], 'status': None, 'question': None, 'exit_code': None,
              'progress': [], 'progress_texts': [], 'titles': [], 'progress_at_end': None,
              'ping_protocol': None, 'warning': None, 'not_responding': None, 'warnings': [],
              'no_meter_box': None, 'waiting': None, 'records': {}, 'asked': [],
              'select_while_writing': [], 'select_after': None}
    result['error'] = None
    try:
        drive_window(args, output, result, app)
    except ToolEnded as ended:
        result['ended_early'] = str(ended)
    except Exception as error:  # reported with the rest of the result
        if app.poll() is not None:  # a call into a window whose program has just ended
            result['ended_early'] = f'the tool ended: {error}'
        else:
            result['error'] = f'{type(error).__name__}: {error}'
    finally:
        window_manager.terminate()
        try:
            result['exit_code'] = app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            app.kill()
            result['exit_code'] = app.wait()
        output.thread.join(timeout=5)
        result['console'] = output.text.decode('utf-8', 'replace')
        records = os.path.join(state, 'tessal-update')
        if os.path.isdir(records):
            for name in sorted(os.listdir(records)):
                with open(os.path.join(records, name), encoding='utf-8', errors='replace') as f:
                    result['records'][name] = f.read()
        if args.json:
            with open(args.json, 'w') as f:
                json.dump(result, f, indent=2)
    print('final status text:')
    print(result['status'])
    print('tool exit code:', result['exit_code'])
    print('screenshots:')
    for path in result['screenshots']:
        print('  ' + path)
    if result['error']:
        print('the drive stopped: ' + result['error'])
        return 1
    return 0


def drive_window(args, output, result, process):
    from dogtail import config
    config.config.logDebugToStdOut = False
    config.config.logDebugToFile = False
    config.config.searchCutoffCount = 4
    config.config.defaultDelay = 0.2
    from dogtail import tree
    from dogtail.predicate import GenericPredicate

    def child(node, recursive=True, **what):
        return node.findChild(GenericPredicate(**what), recursive=recursive, retry=False,
                              requireResult=False)

    def press(button):
        wait_for(f'"{button.name}" to take a press', lambda: 'Press' in button.actions, 20)
        button.doActionNamed('Press')

    shots = result['screenshots']

    def shoot(name):
        if args.shots:
            screenshot(args.shots, name, shots)

    def question_box():
        return app.findChild(lambda node: node.name == 'update' and node.roleName in ('alert', 'dialog'),
                             retry=False, requireResult=False)

    def question_text(box):
        texts = [node.name for node in box.findChildren(GenericPredicate(roleName='label'))]
        return next((text for text in texts if text), None)
    # The window appears once the meter has been identified, some seconds after the start.
    app = wait_for('the application', lambda: child(tree.root, name='Tessal_update',
                                                    roleName='application', recursive=False), 60)
    if args.choose is not None:
        # Several meters: the tool asks which one before its window shows.
        chooser = wait_for('the meter chooser', lambda: child(app, name='Choose the meter',
                                                             roleName='dialog'), 60)
        cells = wait_for('its rows', lambda: [node.name for node in chooser.findChildren(
            GenericPredicate(roleName='table cell'))], 10)
        result['chooser_rows'] = [cells[at:at + 4] for at in range(0, len(cells), 4)]
        table = chooser.findChild(lambda node: node.roleName in ('tree table', 'table', 'tree'),
                                  retry=False, requireResult=False)
        if table is None:
            raise RuntimeError('no table in the chooser: ' + ', '.join(
                sorted({node.roleName for node in chooser.findChildren(lambda node: True)})))
        table.queryTable().addRowSelection(args.choose)
        time.sleep(0.3)
        shoot('chooser')
        press(child(chooser, name='OK', roleName='push button'))
    if args.late:
        # No meter yet: the tool says so in its box before the window shows.
        box = wait_for('the no-meter box', lambda: app.findChild(
            lambda node: node.name == 'VuzErorad' and node.roleName in ('alert', 'dialog'),
            retry=False, requireResult=False), 30)
        box_labels = [node.name for node in box.findChildren(GenericPredicate(roleName='label'))]
        result['no_meter_box'] = next((t for t in box_labels if t.startswith(NO_DEVICE_TEXT)), None)
        press(child(box, name='OK', roleName='push button'))
    # A meter left in its update mode: start-up asks for a restart and whether to update,
    # before the window shows. The person restarts the meter and answers Yes each time.
    # A box already answered may linger on the bus while the tool is busy: each question is
    # asked once, so it is known by its text.
    def window_or_question():
        box = question_box()
        if box is not None and question_text(box) not in (None, *result['asked']):
            return box
        found = child(app, name='VUZ erorad', roleName='dialog')
        return found if found is not None and found.showing else None

    while True:
        found = wait_for('the main window', window_or_question, 60)
        if found.name != 'update':
            window = found
            break
        text = question_text(found)
        result['asked'].append(text)
        if text == RESTART_QUESTION and args.socket:
            bench(args.socket, 'power-cycle')
        press(child(found, name='Yes', roleName='push button'))
    status = child(window, name='status', roleName='label')
    if args.late:
        result['waiting'] = wait_for('the wait for a meter',
                                     lambda: status.description if status.description == WAITING_TEXT
                                     else None, 30)
        select = child(window, name='Select', roleName='push button')
        result['select_while_waiting'] = child(window, name='Select', roleName='push button').sensitive
        time.sleep(0.5)
        shoot('waiting')
    wait_for('the invitation to pick a file',
             lambda: status.description.startswith('Please click "select" button'), 60)
    time.sleep(0.5)
    shoot('start')

    press(child(window, name='Select', roleName='push button'))
    files = wait_for('the file dialog', lambda: child(app, name='Open', roleName='dialog'), 30)
    name = wait_for('the file name field', lambda: child(files, name='File name:', roleName='text'), 10)
    name.text = args.package
    press(child(files, name='Open', roleName='push button'))

    question = wait_for('the confirmation', lambda: app.findChild(
        lambda node: node.name == 'update' and node.roleName in ('alert', 'dialog'),
        retry=False, requireResult=False), 30)
    labels = lambda: [node.name for node in question.findChildren(GenericPredicate(roleName='label'))]
    result['question'] = wait_for('its question', lambda: next(
        (text for text in labels() if text.startswith('The system version')), None), 10)
    press(child(question, name='Yes', roleName='push button'))

    # The meter is written aside: the window answers all along, and its progress bar shows
    # how far the update got.
    bar = wait_for('the progress bar', lambda: child(window, name='progress', roleName='progress bar'), 30)
    window_id = wait_for('the window on the screen', lambda: x_window(WINDOW_TITLE), 10)
    result['ping_protocol'] = x_property(window_id, 'WM_PROTOCOLS')

    def warning_box():
        return app.findChild(lambda node: node.name == 'VuzErorad' and node.roleName in ('alert', 'dialog'),
                             retry=False, requireResult=False)

    found_select = []

    def select_usable():
        # Looked up again until found: a busy application may not answer the first time.
        if not found_select:
            found_select.extend(filter(None, [child(window, name='Select', roleName='push button')]))
        return found_select[0].sensitive

    def follow():
        # The tool's own warning box ("Can not find USBTMC device!", a meter that did not come
        # back) may stand in the way: the person reads it and presses OK. The box refusing a
        # close is left to the caller.
        box = warning_box() if not args.close_during_update else None
        if box is not None:
            texts = [node.name for node in box.findChildren(GenericPredicate(roleName='label'))]
            result['warnings'].append('\n'.join(text for text in texts if text))
            press(child(box, name='OK', roleName='push button'))
            return None
        # Looked at before the status: the tool shows its last status text before it makes
        # "Select" usable again, so a look followed by a status that is not the last one was
        # taken while the meter was written.
        usable = select_usable()
        value = bar.value
        if not result['progress'] or result['progress'][-1] != value:
            result['progress'].append(value)
        text = bar.description
        if text and (not result['progress_texts'] or result['progress_texts'][-1] != text):
            result['progress_texts'].append(text)
        title = x_property(window_id, '_NET_WM_NAME')
        if not result['titles'] or result['titles'][-1] != title:
            result['titles'].append(title)
        if NOT_RESPONDING in x_property(window_id, '_NET_WM_VISIBLE_NAME'):
            result['not_responding'] = True
        if not status.description.endswith(STATUS_ENDINGS):
            if usable not in result['select_while_writing']:
                result['select_while_writing'].append(usable)
            return None
        return status.description

    def follow_until(what, done, timeout):
        return wait_for(what, lambda: done() if follow() is None else True, timeout)

    # The screenshot shows the bar with the time left where the image is long enough for it.
    follow_until('the first image to be programmed',
                 lambda: bar.value >= 70 or (bar.value >= 20 and 'left' in bar.description), 120)
    time.sleep(0.3)
    shoot('programming')

    if args.signal_during_update:
        # Asked to end while the meter is written: the tool finishes the update first.
        process.send_signal(signal.SIGTERM)
        result['exit_code'] = process.wait(timeout=120)
        return

    warning = None
    if args.close_during_update:
        # The window manager's own close (Alt+F4): it sends the close request and a ping, and
        # marks the window "Not Responding" when the ping goes unanswered.
        # On a busy machine the key can reach the screen before the window has the focus and
        # be lost: the person presses it again until the box comes.
        for attempt in range(3):
            subprocess.run(['xdotool', 'windowactivate', '--sync', window_id], check=False)
            subprocess.run(['xdotool', 'key', '--clearmodifiers', 'alt+F4'], check=True)
            try:
                warning = wait_for('the box refusing to close', warning_box, 10)
                break
            except TimeoutError:
                if attempt == 2:
                    raise
        result['warning'] = wait_for('its text', lambda: next(
            (node.name for node in warning.findChildren(GenericPredicate(roleName='label'))
             if node.name.startswith('The meter')), None), 10)
        shoot('close-refused')

    final = wait_for('the end of the update', follow, 300)
    result['status'] = final

    def bar_gone():
        try:
            return not bar.showing
        except Exception:  # the node went with the bar
            return True

    result['progress_at_end'] = not wait_for('the progress bar to go', bar_gone, 10)
    follow()
    result['select_after'] = wait_for('"Select" after the update', lambda: (select_usable(),), 10)[0]
    result['not_responding'] = bool(result['not_responding'])
    time.sleep(0.5)
    shoot('end')
    if warning is not None:
        # The window closes itself once the box is dismissed, unless the update failed: then
        # it stays, showing the failure, until the person closes it.
        press(child(warning, name='OK', roleName='push button'))
        if not final.startswith('Tessal') or final.endswith('Please restart the meter.'):
            return
        try:
            process.wait(timeout=3)
            result['open_after_failure'] = False
            return
        except subprocess.TimeoutExpired:
            result['open_after_failure'] = window.showing and status.description == final
        time.sleep(0.3)
        shoot('failure-stays')
    press(child(window, name='Exit', roleName='push button'))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest='command', required=True)
    p = commands.add_parser('prepare')
    p.add_argument('--pack', required=True)
    p.add_argument('--folder', required=True)
    p.add_argument('--demo', action='store_true')
    p.add_argument('--long', action='store_true')
    p.add_argument('--arrive-ms', type=int)
    d = commands.add_parser('drive')
    d.add_argument('--binary', required=True)
    meter = d.add_mutually_exclusive_group(required=True)
    meter.add_argument('--scenario')
    meter.add_argument('--socket')
    d.add_argument('--package', required=True)
    d.add_argument('--shots')
    d.add_argument('--json')
    d.add_argument('--runtime')
    d.add_argument('--close-during-update', action='store_true')
    d.add_argument('--signal-during-update', action='store_true')
    d.add_argument('--late', action='store_true')
    d.add_argument('--choose', type=int, help='the row to pick in the meter chooser')
    d.add_argument('--state')
    args = parser.parse_args()

    if args.command == 'prepare':
        made = prepare(args.pack, args.folder, 'demo' if args.demo else 'long' if args.long else 'test',
                       args.arrive_ms)
        print(json.dumps(made))
        return 0
    names = ('binary', 'scenario', 'socket', 'package', 'shots', 'json', 'runtime', 'state')
    for name in names:
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if os.environ.get(INSIDE) != '1':
        argv = ['drive']
        for name in names:
            if getattr(args, name):
                argv += ['--' + name, getattr(args, name)]
        return run_inside_desktop(argv
                                  + (['--close-during-update'] if args.close_during_update else [])
                                  + (['--signal-during-update'] if args.signal_during_update else [])
                                  + (['--late'] if args.late else [])
                                  + (['--choose', str(args.choose)] if args.choose is not None else []))
    return drive(args)


if __name__ == '__main__':
    sys.exit(main())
