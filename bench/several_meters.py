#!/usr/bin/python3
"""Several meters updated at once, against one: the real tessal-flash on virtual meters served by
tessal-virtual-meter, each meter taking 1 ms per block, with the largest image the main
controller takes. For 1, 2, 4 and 8 meters, `update PACKAGE --all --yes --json`; as the
yardstick, the single update of one meter (`update PACKAGE --yes --json`). Prints, per run, the
wall time and its ratio to the single update's, and the tool's CPU time (the run and all its
copies, user and system) per block written, against the single update's. Goals: 8 meters in at
most 1.15 x one meter's wall time; CPU per block unchanged.

    several_meters.py --flash TESSAL_FLASH --meter TESSAL_VIRTUAL_METER --pack TESSAL_PACK
                      --work DIR [--rounds R] [--counts 1,2,4,8]
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import time

# The largest firmware of the main controller: as many whole blocks (256 bytes of firmware in
# 264 bytes of image) as the image buffer holds after the image header.
MAIN_BYTES = (4010000 - 70) // 264 * 256
SECOND_BYTES = 0x6000
BLOCK_MS = 1


def firmware(path, size, seed):
    generator = random.Random(seed)
    with open(path, 'wb') as f:
        f.write(bytes(generator.getrandbits(8) for _ in range(size)))


def scenario(folder, count):
    path = os.path.join(folder, f'bench-{count}.scenario')
    with open(path, 'w') as f:
        for n in range(1, count + 1):
            f.write(f'[meter]\nserial = TS{n:06d}\nversion = 01.19-05-01\nswitch_ms = 2000\n'
                    f'erase_ms = 300\nblock_ms = {BLOCK_MS}\n')
    return path


def run(args, folder, count, several):
    """One run on a fresh bench: (wall seconds, CPU seconds of the tool and its copies)."""
    socket_path = os.path.join(folder, f'meter-{count}-{several}.socket')
    server = subprocess.Popen([args.meter, scenario(folder, count), '--socket', socket_path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if not server.stdout.readline().startswith(b'tessal-virtual-meter: serving'):
        sys.exit('the virtual meters did not start')
    try:
        command = [args.flash, 'update', args.package, '--yes', '--json']
        if several:
            command.append('--all')
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        started = time.monotonic()
        done = subprocess.run(command, env=dict(os.environ, TESSAL_VISA='sim-socket:' + socket_path,
                                                XDG_STATE_HOME=os.path.join(folder, 'state')),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
        wall = time.monotonic() - started
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    finally:
        server.terminate()
        server.wait()
    if done.returncode != 0:
        sys.exit(f'{count} meters: exit status {done.returncode}\n{done.stdout.decode()[-2000:]}')
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('--flash', required=True)
    p.add_argument('--meter', required=True)
    p.add_argument('--pack', required=True)
    p.add_argument('--work', required=True)
    p.add_argument('--rounds', type=int, default=1)
    p.add_argument('--counts', default='1,2,4,8')
    args = p.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    main_fw, second_fw = os.path.join(args.work, 'main.bin'), os.path.join(args.work, 'second.bin')
    firmware(main_fw, MAIN_BYTES, 1)
    firmware(second_fw, SECOND_BYTES, 2)
    args.package = os.path.join(args.work, 'largest.pak')
    subprocess.run([args.pack, 'build', args.package,
                    '--image', f'mode=2,vid=0x5453,pid=0x4D31,version=01.20,firmware={main_fw}',
                    '--image', f'mode=0,vid=0x5453,pid=0x4D31,version=05,firmware={second_fw}'],
                   check=True, stdout=subprocess.DEVNULL)
    blocks = MAIN_BYTES // 256 + SECOND_BYTES // 256
    counts = [int(c) for c in args.counts.split(',')]

    def best(count, several):
        runs = [run(args, args.work, count, several) for _ in range(args.rounds)]
        return min(w for w, _ in runs), min(c for _, c in runs)

    single_wall, single_cpu = best(1, False)
    print(f'{blocks} blocks per meter at {BLOCK_MS} ms a block (main image {MAIN_BYTES} bytes), '
          f'best of {args.rounds}')
    print(f'{"run":<22}{"wall s":>8}{"x one":>8}{"CPU ms":>9}{"CPU us/block":>14}{"x one":>8}')
    single_per_block = single_cpu * 1e6 / blocks
    print(f'{"single update":<22}{single_wall:>8.2f}{1:>8.2f}{single_cpu * 1000:>9.0f}'
          f'{single_per_block:>14.2f}{1:>8.2f}')
    for count in counts:
        wall, cpu = best(count, True)
        per_block = cpu * 1e6 / (blocks * count)
        print(f'{f"--all, {count} meter(s)":<22}{wall:>8.2f}{wall / single_wall:>8.2f}'
              f'{cpu * 1000:>9.0f}{per_block:>14.2f}{per_block / single_per_block:>8.2f}')


if __name__ == '__main__':
    main()
