#!/usr/bin/env python3
"""Every link of the README and of docs/ that points into the tree resolves:
the file exists and, where the link names a heading (#anchor), the file has
a heading of that anchor, made as GitHub makes them."""
import pathlib
import re
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def anchors(path):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    found, seen = set(), {}
    in_code = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            in_code = not in_code
        if in_code or not line.startswith("#"):
            continue
        text = line.lstrip("#").strip().lower()
        slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        found.add(slug if n == 0 else f"{slug}-{n}")
    return found


def broken_links(path):
    broken = []
    text = path.read_text(encoding="utf-8")
    text = re.sub(r"```.*?```", "", text, flags=re.S)  # code is not linked
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target):  # https:, mailto: and the like
            continue
        name, _, anchor = target.partition("#")
        file = (path.parent / name).resolve() if name else path
        if not file.exists():
            broken.append(f"{path.relative_to(ROOT)}: {target}: no such file")
        elif anchor and file.suffix == ".md" and anchor not in anchors(file):
            broken.append(f"{path.relative_to(ROOT)}: {target}: no such heading")
    return broken


class DocsLinks(unittest.TestCase):
    def test_every_link_of_the_readme_and_docs_resolves(self):
        pages = [ROOT / "README.md", ROOT / "assets" / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
        self.assertGreater(len(pages), 2)
        broken = [b for page in pages for b in broken_links(page)]
        self.assertEqual(broken, [])

    def test_the_checker_sees_a_broken_link_and_a_broken_heading(self):
        global ROOT
        saved = ROOT
        with tempfile.TemporaryDirectory() as tmp:
            ROOT = pathlib.Path(tmp)
            try:
                (ROOT / "program.md").write_text("# The program\n\n## Standard output\n", encoding="utf-8")
                page = ROOT / "page.md"
                page.write_text("# Here\n[a](program.md#no-such-heading) [b](nowhere.md) [c](#here)\n"
                                "[d](program.md#standard-output) ![e](program.md)\n", encoding="utf-8")
                self.assertEqual(len(broken_links(page)), 2)
            finally:
                ROOT = saved

if __name__ == "__main__":
    sys.exit(unittest.main())
