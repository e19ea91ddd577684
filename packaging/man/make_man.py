#!/usr/bin/env python3
"""Makes a gzipped manual page (roff) from its one source, a small subset of Markdown:

    # NAME(SECTION) -- one-line summary           first line: the page's name and whatis entry
    ## HEADING                                    a section
    a paragraph, over as many lines as it likes   blank lines separate paragraphs
    * TERM                                        a tagged item: TERM, then its text on the
      text of the item                            following lines, indented by two spaces
        literal lines                             four spaces: shown as they stand (examples)

Inline: **bold** and `literal` print bold, *italic* prints in italics. Only ASCII is accepted,
so that every page reads the same in every locale.
"""
import argparse
import gzip
import re
import sys


def escape(text):
    text = text.replace('\\', '\\e').replace('-', '\\-')
    if text.startswith(('.', "'")):
        text = '\\&' + text
    return text


def inline(text):
    text = escape(text)
    text = re.sub(r'\*\*(.+?)\*\*', r'\\fB\1\\fR', text)
    text = re.sub(r'`(.+?)`', r'\\fB\1\\fR', text)
    return re.sub(r'\*(.+?)\*', r'\\fI\1\\fR', text)


def convert(source, version, date):
    lines = source.splitlines()
    title = re.fullmatch(r'# (\S+)\((\d)\) -- (.+)', lines[0])
    if not title:
        raise ValueError('line 1 must read "# NAME(SECTION) -- summary"')
    name, section, summary = title.groups()
    out = [f'.TH {escape(name).upper()} {section} "{date}" "{escape(name)} {version}" '
           f'"User Commands"',
           '.SH NAME', f'{escape(name)} \\- {inline(summary)}']
    mode = 'text'  # text, blank (after a blank line), item or literal
    in_item = False  # literal lines inside a tagged item stay indented with it
    for number, line in enumerate(lines[1:], start=2):
        if not line.isascii():
            raise ValueError(f'line {number}: only ASCII is accepted')
        literal = line.startswith('    ') and line.strip()
        if mode == 'literal' and not literal:
            out += ['.fi', '.RE']
            mode = 'blank' if not line.strip() else 'text'
        if literal:
            if mode != 'literal':
                out += ['.RS', '.nf'] if in_item else ['.PP', '.RS 4', '.nf']
                mode = 'literal'
            out.append(escape(line[4:]))
        elif line.startswith('## '):
            out.append('.SH ' + escape(line[3:].strip().upper()))
            mode, in_item = 'text', False
        elif not line.strip():
            if mode != 'literal':
                mode = 'blank'
        elif line.startswith('* '):
            out += ['.TP', inline(line[2:].strip())]
            mode, in_item = 'item', True
        elif line.startswith('  ') and in_item:
            if mode == 'blank':
                out.append('.IP')
            out.append(inline(line.strip()))
            mode = 'item'
        else:
            if mode == 'blank':
                out.append('.PP')
            out.append(inline(line.strip()))
            mode, in_item = 'text', False
    if mode == 'literal':
        out += ['.fi', '.RE']
    return '\n'.join(out) + '\n'


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--version', required=True)
    parser.add_argument('--date', required=True)
    parser.add_argument('source')
    parser.add_argument('output', help='the gzipped page to write')
    args = parser.parse_args()
    with open(args.source, encoding='ascii') as source:
        try:
            page = convert(source.read(), args.version, args.date)
        except ValueError as error:
            sys.exit(f'{args.source}: {error}')
    # No name and no time stamp in the gzip header: the same source makes the same bytes.
    with open(args.output, 'wb') as raw, gzip.GzipFile('', 'wb', 9, raw, mtime=0) as out:
        out.write(page.encode('ascii'))


if __name__ == '__main__':
    main()
