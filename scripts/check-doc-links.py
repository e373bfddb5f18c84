#!/usr/bin/env python3
"""Every relative link of the documentation resolves: README.md and the pages
of docs/ (and the other Markdown files at the root and in sample/). A link
names a file or folder that is there, and a heading ("page.md#a-heading", or
"#a-heading" within the page) that the page has, as GitHub makes its
anchors. Links to the web (http:, https:, mailto:) are not followed, and
nothing inside code (`...` or an indented or fenced block) is a link.

    scripts/check-doc-links.py [ROOT]      (CTest: check_doc_links)

Prints one line per broken link ("docs/bot.md:12: 'x.md' is not there") and
ends with status 1 when there is one.
"""

import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^()\s]*)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"`+[^`]*`+")


def pages(root):
    found = []
    for folder in ("", "docs", "sample"):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith(".md"):
                found.append(os.path.join(folder, name) if folder else name)
    return found


def prose_lines(text):
    """(line number, line) of the lines outside code blocks, code spans blanked."""
    fenced = False
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        blank = line.strip() == ""
        if line.startswith("    ") and (previous_blank or in_indented):
            in_indented = True
            continue
        if not blank:
            in_indented = False
        previous_blank = blank
        yield number, CODE_SPAN.sub("", line)


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    seen = {}
    out = set()
    for _, line in prose_lines(text):
        match = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not match:
            continue
        base = slug(match.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        out.add(base if count == 0 else "%s-%d" % (base, count))
    return out


def check(root):
    faults = []
    texts = {}

    def text_of(page):
        if page not in texts:
            with open(os.path.join(root, page), encoding="utf-8") as f:
                texts[page] = f.read()
        return texts[page]

    for page in pages(root):
        for number, line in prose_lines(text_of(page)):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue
                path, _, fragment = target.partition("#")
                where = "%s:%d" % (page, number)
                if path:
                    full = os.path.normpath(os.path.join(root, os.path.dirname(page), path))
                    if not os.path.exists(full):
                        faults.append("%s: '%s' is not there" % (where, path))
                        continue
                    linked = os.path.relpath(full, root)
                else:
                    linked = page
                if fragment and linked.endswith(".md") and fragment not in anchors(text_of(linked)):
                    faults.append("%s: '%s' has no heading '#%s'" % (where, linked, fragment))
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
