#!/usr/bin/python3
"""The killed-tool sweep: a whole update of a small package through the real program, ended
(SIGKILL) right after each of its meter exchanges in turn, the meter (tessal-virtual-meter, a
process of its own) living on; then a fresh copy of the program recovers the meter. No first run
may show "meter update finish.", every meter must end fully programmed (both targets hold the
package's firmware, the main controller sealed), and the killed copy must leave nothing that
keeps the next one out (the meter server lets go of a meter when its connection goes away).
Prints one line.

    killed_tool_sweep.py --meter TESSAL_VIRTUAL_METER --pack TESSAL_PACK --work DIR
                         [--front-end flash --flash TESSAL_FLASH
                          | --front-end window --binary TESSAL_UPDATE
                          | --run-tool TEMPLATE] [--parallel P] [--meters N]

--meters N (with --front-end flash): N meters on the bench, updated at once with
`tessal-flash update PACKAGE --all --yes --json`. The program killed after exchange K is the
one whose exchange it was: the run itself while it looks at the bus, or the copy of the tool
that updates one meter; the other meters' updates go on. The next run must recover every meter,
and no meter whose update was killed may have shown success.

The front end that runs the tool once:
  flash (the default)  tessal-flash update PACKAGE --yes --json, no desktop needed. It answers
                       the restart path by itself; the person switches the meter off and on
                       when it says "Please restart the meter." (its line on standard error
                       comes before its three-second wait for the meter).
  window               the window of Tessal_update, driven through the accessibility bus
                       (update_driver.py): the same person, at a virtual desktop.
  --run-tool TEMPLATE  any other: a shell command that runs one copy of the tool against the
                       meter reached with TESSAL_VISA=sim-socket:{socket}, updating with
                       {package}, with the runtime folder {runtime}, and writes to
                       {result} a JSON object with "status" (the last status text the tool
                       showed, or null) and "exit_code" (negative: the signal that ended it).
                       It answers Yes to every question and, when asked to restart the meter,
                       power-cycles it. {binary} is --binary.
"""
import argparse
import concurrent.futures
import filecmp
import json
import os
import shlex
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'e2e'))
import update_driver  # noqa: E402

SUCCESS = 'meter update finish.'
RESTART_QUESTION = update_driver.RESTART_QUESTION
WINDOW_TOOL = (f'/usr/bin/python3 {shlex.quote(update_driver.__file__)} drive --binary {{binary}} '
                '--socket {socket} --package {package} --runtime {runtime} --json {result}')


class Meter:
    """tessal-virtual-meter on a socket of its own, for one point of the sweep."""

    def __init__(self, binary, scenario, socket_path, kill_after=None):
        command = [binary, scenario, '--socket', socket_path]
        if kill_after:
            command += ['--kill-client-after', str(kill_after)]
        self.socket = socket_path
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        said = self.process.stdout.readline().decode()
        if not said.startswith('tessal-virtual-meter: serving'):
            raise RuntimeError(f'the virtual meter did not start: {said}')

    def report(self):
        lines = update_driver.bench(self.socket, 'report').splitlines()
        meters = [dict(field.split('=') for field in line.split()[1:]) for line in lines[:-1]]
        return meters, int(lines[-1].split('=')[1])

    def fully_programmed(self, made, folder):
        """Every meter of the bench holds the package's firmware, whole."""
        meters, _ = self.report()
        update_driver.bench(self.socket, f'flash {folder}')
        folders = [folder] if len(meters) == 1 else \
            [os.path.join(folder, serial) for serial in bench_serials(len(meters))]
        same = all(filecmp.cmp(os.path.join(where, target), made[image], shallow=False)
                   for where in folders
                   for target, image in (('target2.bin', 'main'), ('target0.bin', 'second')))
        return same and all(m['whole'] == '1' and m['sealed'] == '1' for m in meters)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def bench_serials(count):
    return [f'TS{n:06d}' for n in range(1, count + 1)]


def bench_scenario(made, count, folder):
    """The sweep's meter, `count` times on one bus, each on a firmware older than the package's
    (a run over several meters passes by a meter already on it)."""
    with open(made['scenario']) as f:
        settings = [line for line in f.read().splitlines()
                    if line and not line.startswith(('#', 'flash_out', 'version'))]
    settings.append('version = 01.19-05-01')
    path = os.path.join(folder, f'bench-{count}.scenario')
    with open(path, 'w') as f:
        for serial in bench_serials(count):
            f.write('[meter]\n' + f'serial = {serial}\n' + ''.join(s + '\n' for s in settings))
    return path


def run_tool(template, fields, folder, name):
    result = os.path.join(folder, f'{name}.json')
    command = template.format(**fields, result=shlex.quote(result))
    log = os.path.join(folder, f'{name}.log')
    started = time.monotonic()
    with open(log, 'w') as out:
        subprocess.run(command, shell=True, stdout=out, stderr=subprocess.STDOUT, timeout=240)
    elapsed = time.monotonic() - started
    try:
        with open(result) as f:
            return json.load(f), elapsed
    except (OSError, ValueError):
        return {'status': None, 'exit_code': None, 'error': f'no result, see {log}'}, elapsed


def run_flash(flash, socket_path, package, runtime, folder, name, meters=1):
    """tessal-flash update PACKAGE --yes --json once (with --all for several meters), the
    person at the bench beside it."""
    env = dict(os.environ)
    env['TESSAL_VISA'] = 'sim-socket:' + socket_path
    # The runtime folder and the records of the run stay with the point.
    env['XDG_RUNTIME_DIR'] = runtime
    env['XDG_STATE_HOME'] = os.path.join(folder, f'{name}-state')
    log = os.path.join(folder, f'{name}.log')
    started = time.monotonic()
    several = ['--all'] if meters > 1 else []
    tool = subprocess.Popen([flash, 'update', package, '--yes', '--json'] + several, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, errors='replace')
    asked, err_lines = [], []

    def person():
        # The questions and the meter protocol's messages come on standard error.
        for line in tool.stderr:
            err_lines.append(line)
            # With several meters each line starts with its meter's serial number.
            serial, _, said = line.partition(': ') if meters > 1 else ('', '', line)
            if said.startswith(RESTART_QUESTION):
                asked.append(line.rstrip('\n'))
                update_driver.bench(socket_path, f'power-cycle {serial}'.strip())

    reader = threading.Thread(target=person, daemon=True)
    reader.start()
    # A copy that hangs is ended, and the point fails without its outcome.
    watchdog = threading.Timer(240, tool.kill)
    watchdog.start()
    events, shown, outcome = [], [], None
    shown_by, outcome_of = {}, {}
    try:
        for line in tool.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            events.append(event)
            if event.get('event') == 'status':
                shown.append(event['text'])
                shown_by.setdefault(event.get('serial'), []).append(event['text'])
            elif event.get('event') == 'outcome':
                outcome = event
                outcome_of[event.get('serial')] = event
            elif event.get('event') == 'summary':
                outcome = event
        exit_code = tool.wait()
    finally:
        watchdog.cancel()
        if tool.poll() is None:
            tool.kill()
            tool.wait()
        reader.join(timeout=10)
        elapsed = time.monotonic() - started
        with open(log, 'w') as out:
            out.write(''.join(json.dumps(event) + '\n' for event in events))
            out.write(''.join(err_lines))
    if meters > 1:
        return bench_result(events, shown_by, outcome_of, outcome, exit_code, asked, log), \
            elapsed
    # Without an outcome (the killed run) every status text shown counts, so that a success
    # shown at any moment is seen.
    status = outcome.get('status') if outcome else ''.join(shown) or None
    return {'status': status, 'exit_code': exit_code, 'asked': asked,
            'outcome': outcome and outcome.get('outcome'),
            'error': None if outcome or exit_code == -9 else f'no outcome, see {log}'}, elapsed


def bench_result(events, shown_by, outcome_of, summary, exit_code, asked, log):
    """A run over several meters as one result: killed when the run or a copy of it was; its
    status is what the meters whose update was killed showed (none of them may show success),
    or, for a run that was not killed, the success text when every meter was updated."""
    killed_meters = [serial for serial, o in outcome_of.items()
                     if o.get('outcome') == 'ended by SIGKILL']
    killed = exit_code == -9 or bool(killed_meters)
    every = summary is not None and summary.get('event') == 'summary' and \
        summary.get('exit_status') == 0 and summary.get('meters') == len(outcome_of)
    if killed:
        # The run itself killed: nobody tells how its copies ended, so what every meter
        # showed counts.
        watched = killed_meters if exit_code != -9 else list(shown_by)
        status = ''.join(''.join(shown_by.get(serial, [])) for serial in watched) or None
    else:
        status = SUCCESS if every else None
    outcomes = {serial: o.get('outcome') for serial, o in outcome_of.items()}
    return {'status': status, 'exit_code': -9 if killed else exit_code, 'asked': asked,
            'outcome': None if every else str(outcomes),
            'error': None if summary or exit_code == -9 else f'no summary, see {log}'}


def front_end(args):
    """Runs the tool once: (fields, folder, name) -> (result, seconds)."""
    if args.run_tool:
        template = args.run_tool
    elif args.front_end == 'window':
        template = WINDOW_TOOL
    else:
        return lambda fields, folder, name: run_flash(args.flash, fields['socket'],
                                                      fields['package'], fields['runtime'],
                                                      folder, name, args.meters)
    return lambda fields, folder, name: run_tool(
        template, {key: shlex.quote(value) for key, value in fields.items()}, folder, name)


def point(args, made, k):
    """One point: the tool killed right after exchange k, then the recovery."""
    folder = os.path.join(args.work, f'k{k:03d}')
    os.makedirs(folder, exist_ok=True)
    runtime = os.path.join(folder, 'runtime')
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    meter = Meter(args.meter, args.scenario, os.path.join(folder, 'meter.socket'), k)
    fields = {'binary': args.binary or '', 'socket': meter.socket, 'package': made['package'],
              'runtime': runtime}
    try:
        first, _ = args.tool(fields, folder, 'first')
        second, recovery_seconds = args.tool(fields, folder, 'recovery')
        whole = meter.fully_programmed(made, os.path.join(folder, 'flash'))
    finally:
        meter.stop()
    return {
        'k': k,
        'killed': first.get('exit_code') == -9,
        'showed_success': SUCCESS in (first.get('status') or ''),
        'recovered': (whole and SUCCESS in (second.get('status') or '')
                      and second.get('exit_code') == 0),
        'recovery_seconds': recovery_seconds,
        'first': first.get('status'), 'second': second.get('status'),
        'note': (second.get('error') or second.get('ended_early')
                 or (second.get('outcome') and f'(recovery: {second["outcome"]})')),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--meter', required=True, help='the tessal-virtual-meter program')
    parser.add_argument('--pack', required=True, help='the tessal-pack program')
    parser.add_argument('--work', required=True)
    parser.add_argument('--front-end', choices=('flash', 'window'), default='flash')
    parser.add_argument('--flash', help='the tessal-flash program, for --front-end flash')
    parser.add_argument('--binary', help='the Tessal_update program, for --front-end window')
    parser.add_argument('--run-tool', help='a command template that runs the tool once')
    parser.add_argument('--meters', type=int, default=1,
                        help='meters on the bench, updated at once (tessal-flash only)')
    parser.add_argument('--parallel', type=int,
                        help='points run at once: every point with tessal-flash, whose copies '
                             'only wait as a person would; 8 otherwise (a desktop each)')
    args = parser.parse_args()
    if not args.run_tool and args.front_end == 'window' and not args.binary:
        parser.error('--binary is needed to drive the window')
    if not args.run_tool and args.front_end == 'flash' and not args.flash:
        parser.error('--flash is needed to run tessal-flash')
    args.tool = front_end(args)
    args.work = os.path.abspath(args.work)
    shutil.rmtree(args.work, ignore_errors=True)
    if args.meters > 1 and (args.run_tool or args.front_end != 'flash'):
        parser.error('--meters takes tessal-flash, which updates several meters at once')
    made = update_driver.prepare(args.pack, os.path.join(args.work, 'package'), 'sweep')
    args.scenario = made['scenario'] if args.meters == 1 else \
        bench_scenario(made, args.meters, args.work)

    # The whole update once, to count its exchanges.
    folder = os.path.join(args.work, 'whole')
    os.makedirs(os.path.join(folder, 'runtime'), mode=0o700)
    meter = Meter(args.meter, args.scenario, os.path.join(folder, 'meter.socket'))
    fields = {'binary': args.binary or '', 'socket': meter.socket, 'package': made['package'],
              'runtime': os.path.join(folder, 'runtime')}
    try:
        whole, _ = args.tool(fields, folder, 'run')
        _, exchanges = meter.report()
        programmed = meter.fully_programmed(made, os.path.join(folder, 'flash'))
    finally:
        meter.stop()
    if SUCCESS not in (whole.get('status') or '') or not programmed:
        print(f'killed-tool sweep: the uncut update failed: {whole}')
        return 1

    if args.parallel is None:
        args.parallel = exchanges if args.front_end == 'flash' and not args.run_tool else 8
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.parallel) as pool:
        points = list(pool.map(lambda k: point(args, made, k), range(1, exchanges + 1)))

    showed = [p for p in points if p['showed_success']]
    recovered = [p for p in points if p['recovered']]
    not_killed = [p for p in points if not p['killed']]
    slowest = max(points, key=lambda p: p['recovery_seconds'])
    meters = f' with {args.meters} meters at once' if args.meters > 1 else ''
    print(f'killed-tool sweep{meters}: {len(points)} points, first runs that showed success: '
          f'{len(showed)}, meters recovered: {len(recovered)} of {len(points)}, slowest recovery: '
          f'{slowest["recovery_seconds"]:.1f}s (killed after exchange {slowest["k"]})')
    failed = showed + [p for p in points if not p['recovered']] + not_killed
    for p in failed:
        print(f'  after exchange {p["k"]}: killed={p["killed"]} first={p["first"]!r} '
              f'recovery={p["second"]!r} {p["note"] or ""}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
