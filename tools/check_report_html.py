#!/usr/bin/python3
"""Checks that association reports are well-formed HTML, strictly.

Usage: check_report_html.py REPORT.html...

Each file must start with the UTF-8 byte order mark and decode as UTF-8; every
element but the void ones must be closed in order; text and attribute values may
hold only the character references the report writes; no raw "<" or ">" may be
left in text. Prints one line per problem and exits with 1 when there is any.
"""
import sys
from html.parser import HTMLParser

VOID = {"meta", "br", "hr", "img", "link", "input"}
ENTITIES = {"amp", "lt", "gt", "quot", "middot"}


class StrictChecker(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.stack = []
        self.problems = []
        self.doctype = False

    def problem(self, text):
        line, col = self.getpos()
        self.problems.append("%d:%d: %s" % (line, col + 1, text))

    def handle_decl(self, decl):
        if decl.lower() == "doctype html" and not self.stack:
            self.doctype = True
        else:
            self.problem("unexpected declaration <!%s>" % decl)

    def handle_starttag(self, tag, attrs):
        if not self.doctype:
            self.problem("<%s> before the doctype" % tag)
        for name, value in attrs:
            if value is not None and ("<" in value or ">" in value):
                self.problem("raw < or > in attribute %s of <%s>" % (name, tag))
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.problem("self-closing <%s/>" % tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            self.problem("end tag of void element </%s>" % tag)
        elif not self.stack or self.stack[-1] != tag:
            self.problem("</%s> closes %s" % (tag, "<%s>" % self.stack[-1] if self.stack else "nothing"))
        else:
            self.stack.pop()

    def handle_data(self, data):
        if "<" in data or ">" in data:
            self.problem("raw < or > in text: %r" % data[:60])

    def handle_entityref(self, name):
        if name not in ENTITIES:
            self.problem("unexpected entity &%s;" % name)

    def handle_charref(self, name):
        self.problem("unexpected character reference &#%s;" % name)

    def handle_comment(self, data):
        self.problem("comment")

    def handle_pi(self, data):
        self.problem("processing instruction")

    def unknown_decl(self, data):
        self.problem("unknown declaration")


def check(path):
    with open(path, "rb") as f:
        raw = f.read()
    if not raw.startswith(b"\xef\xbb\xbf"):
        return ["no UTF-8 byte order mark"]
    try:
        text = raw[3:].decode("utf-8")
    except UnicodeDecodeError as e:
        return ["not UTF-8: %s" % e]
    # A "&" that does not start a reference would be taken as text by a lenient parser.
    problems = []
    pos = text.find("&")
    while pos >= 0:
        end = text.find(";", pos)
        if end < 0 or text[pos + 1:end] not in ENTITIES:
            problems.append("bare & at offset %d: %r" % (pos, text[pos:pos + 12]))
        pos = text.find("&", pos + 1)
    checker = StrictChecker()
    checker.feed(text)
    checker.close()
    problems += checker.problems
    if not checker.doctype:
        problems.append("no doctype")
    if checker.stack:
        problems.append("unclosed at the end: %s" % " ".join(checker.stack))
    return problems


def main():
    failed = False
    for path in sys.argv[1:]:
        for p in check(path):
            print("%s: %s" % (path, p))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
