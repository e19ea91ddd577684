#!/usr/bin/python3
"""The killed-tool sweep: a whole update of a small package through the real program, ended
(SIGKILL) right after each of its meter exchanges in turn, the meter (tessal-virtual-meter, a
process of its own) living on; then a fresh copy of the program recovers the meter. No first run
may show "meter update finish.", every meter must end fully programmed (both targets hold the
package's firmware, the main controller sealed), and the killed copy must leave no lock that
keeps the next one out (both runs of a point share one runtime folder, where the lock lives).
Prints one line.

    killed_tool_sweep.py --meter TESSAL_VIRTUAL_METER --pack TESSAL_PACK --work DIR
                         [--binary TESSAL_UPDATE] [--run-tool TEMPLATE] [--parallel P]

"Run the tool once" is a command template (--run-tool): it runs one copy of the tool against
the meter reached with TESSAL_VISA=sim-socket:{socket}, updating with {package}, its lock in
the runtime folder {runtime}, and writes to {result} a JSON object with "status" (the last
status text the tool showed, or null) and "exit_code" (negative: the signal that ended it).
It answers Yes to every question and, when asked to restart the meter, power-cycles it.
The default drives the window of --binary through the accessibility bus (update_driver.py).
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
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'e2e'))
import update_driver  # noqa: E402

SUCCESS = 'meter update finish.'
DEFAULT_TOOL = (f'/usr/bin/python3 {shlex.quote(update_driver.__file__)} drive --binary {{binary}} '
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
        meter = dict(field.split('=') for field in lines[0].split()[1:])
        return meter, int(lines[-1].split('=')[1])

    def fully_programmed(self, made, folder):
        meter, _ = self.report()
        update_driver.bench(self.socket, f'flash {folder}')
        same = all(filecmp.cmp(os.path.join(folder, target), made[image], shallow=False)
                   for target, image in (('target2.bin', 'main'), ('target0.bin', 'second')))
        return same and meter['whole'] == '1' and meter['sealed'] == '1'

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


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


def point(args, made, k):
    """One point: the tool killed right after exchange k, then the recovery."""
    folder = os.path.join(args.work, f'k{k:03d}')
    os.makedirs(folder, exist_ok=True)
    runtime = os.path.join(folder, 'runtime')
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    meter = Meter(args.meter, made['scenario'], os.path.join(folder, 'meter.socket'), k)
    fields = {'binary': shlex.quote(args.binary or ''), 'socket': shlex.quote(meter.socket),
              'package': shlex.quote(made['package']), 'runtime': shlex.quote(runtime)}
    try:
        first, _ = run_tool(args.run_tool, fields, folder, 'first')
        second, recovery_seconds = run_tool(args.run_tool, fields, folder, 'recovery')
        whole = meter.fully_programmed(made, os.path.join(folder, 'flash'))
    finally:
        meter.stop()
    return {
        'k': k,
        'killed': first.get('exit_code') == -9,
        'showed_success': SUCCESS in (first.get('status') or ''),
        'recovered': whole and SUCCESS in (second.get('status') or ''),
        'recovery_seconds': recovery_seconds,
        'first': first.get('status'), 'second': second.get('status'),
        'note': second.get('error') or second.get('ended_early'),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--meter', required=True, help='the tessal-virtual-meter program')
    parser.add_argument('--pack', required=True, help='the tessal-pack program')
    parser.add_argument('--work', required=True)
    parser.add_argument('--binary', help='the Tessal_update program, for the default --run-tool')
    parser.add_argument('--run-tool', default=DEFAULT_TOOL)
    parser.add_argument('--parallel', type=int, default=8,
                        help='points run at once (they mostly wait as a person would)')
    args = parser.parse_args()
    if args.run_tool == DEFAULT_TOOL and not args.binary:
        parser.error('--binary is needed to drive the window')
    args.work = os.path.abspath(args.work)
    shutil.rmtree(args.work, ignore_errors=True)
    made = update_driver.prepare(args.pack, os.path.join(args.work, 'package'), 'sweep')

    # The whole update once, to count its exchanges.
    folder = os.path.join(args.work, 'whole')
    os.makedirs(os.path.join(folder, 'runtime'), mode=0o700)
    meter = Meter(args.meter, made['scenario'], os.path.join(folder, 'meter.socket'))
    fields = {'binary': shlex.quote(args.binary or ''), 'socket': shlex.quote(meter.socket),
              'package': shlex.quote(made['package']),
              'runtime': shlex.quote(os.path.join(folder, 'runtime'))}
    try:
        whole, _ = run_tool(args.run_tool, fields, folder, 'run')
        _, exchanges = meter.report()
        programmed = meter.fully_programmed(made, os.path.join(folder, 'flash'))
    finally:
        meter.stop()
    if SUCCESS not in (whole.get('status') or '') or not programmed:
        print(f'killed-tool sweep: the uncut update failed: {whole}')
        return 1

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.parallel) as pool:
        points = list(pool.map(lambda k: point(args, made, k), range(1, exchanges + 1)))

    showed = [p for p in points if p['showed_success']]
    recovered = [p for p in points if p['recovered']]
    not_killed = [p for p in points if not p['killed']]
    slowest = max(points, key=lambda p: p['recovery_seconds'])
    print(f'killed-tool sweep: {len(points)} points, first runs that showed success: '
          f'{len(showed)}, meters recovered: {len(recovered)} of {len(points)}, slowest recovery: '
          f'{slowest["recovery_seconds"]:.1f}s (killed after exchange {slowest["k"]})')
    failed = showed + [p for p in points if not p['recovered']] + not_killed
    for p in failed:
        print(f'  after exchange {p["k"]}: killed={p["killed"]} first={p["first"]!r} '
              f'recovery={p["second"]!r} {p["note"] or ""}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
