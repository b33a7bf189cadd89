#!/usr/bin/env python3
"""Man pages of the reference, written from doxygen's XML output and from a program's help text.

usage: manpages.py api XMLDIR EXPORTS OUTDIR VERSION
       manpages.py tool OUTFILE VERSION [LAUNCHER...] PROGRAM

api: one section-3 page per exported function and variable (named as the export list names
them), one per public type, one overview per header (veridazav-<header>(3), the umbrella header
veridazav(3)). A function page's sections come from its comment: the brief and details are the
DESCRIPTION, @return and @retval the RETURN VALUE, the sentences about log lines the ERRORS, the
sentences about threads, locks and blocking (its own, then its header's) the THREAD SAFETY;
"@par Errors" and "@par Thread safety" paragraphs go to those sections whole.

tool: PROGRAM's page in section 1 from the output of `PROGRAM --help` and of `PROGRAM VERB --help`
for each verb that the first lists, run through the LAUNCHER words when given.
"""

import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

LIBRARY = "veridazav"
TITLE = "VerIdAzav"

# Inline style markers, turned into font escapes once the sentences are sorted.
BOLD, ITALIC, ROMAN = "\x01", "\x02", "\x03"

LOG_RE = re.compile(
    r"\blog(s|ged|ging)?\b|\b(error|warning|info|debug) lines?\b|\b(error|warning) \"|"
    r"\blines? naming\b", re.I)
THREAD_RE = re.compile(
    r"\bthreads?\b|\bthread-safe\b|\block(s|ed|ing)?\b|\bmutex(es)?\b|\bflock\b|\breentrant\b|"
    r"\bconcurrent(ly)?\b|\bserialis|\bat once\b|\bblocking\b|\bnever blocks\b|"
    r"\bnot block\b|^blocks\b|\bblocks (until|for|while|on|in|beyond)\b|\bone owner\b", re.I)
# A header's family-wide statement: plain mentions of threads there describe the design.
FAMILY_THREAD_RE = re.compile(
    r"\bthread-safe\b|\block(s|ed|ing)?\b|\bmutex(es)?\b|\bflock\b|\breentrant\b|"
    r"\bconcurrent(ly)?\b|\bserialis|\bat once\b|\bany threads?\b|\bdifferent threads\b|"
    r"\bone owner\b|\bone thread at a time\b|\bcaller's thread\b|\bblocks\b", re.I)
PAR_SECTIONS = {"errors": "errors", "logs": "errors", "log lines": "errors",
                "thread safety": "threads", "threads": "threads", "blocking": "threads"}


def roff_text(text):
    """Escapes plain text for roff (backslashes, minus signs before words and digits)."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"(?<![\w\\])-(?=[\w-])", r"\\-", text)
    return text.replace("'", "\\(aq") if text.startswith("'") else text


def page_ref(name):
    """A page's name in text: its hyphens are unbreakable (veridazav\\-net_tcp)."""
    return roff_text(name).replace("\\-", "-").replace("-", "\\-")


def finish(text, code=False):
    """Turns style markers into font escapes and guards lines that would read as requests."""
    text = text.replace(BOLD, "\\fB").replace(ITALIC, "\\fI").replace(ROMAN, "\\fR")
    lines = []
    for line in text.split("\n"):
        line = line.rstrip(" ") if code else line.strip(" ")
        if line.startswith(".") or line.startswith("'"):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def plain(text):
    return re.sub("[\x01\x02\x03]", "", text)


def squash(text):
    return re.sub(r"[ \t\n]+", " ", text).strip()


def sentences(text):
    """Splits prose into sentences (a full stop, then a capital, a quote or an opening mark)."""
    parts = re.split(r"(?<=[.!?:;)\"])\s+(?=[A-Z\"\x01\x02(])", squash(text))
    out, cur = [], ""
    for part in parts:
        cur = f"{cur} {part}" if cur else part
        if re.search(r"[.!?]\)?\"?$", plain(cur)) or part is parts[-1]:
            out.append(cur)
            cur = ""
    return out


class Page:
    """One man page being written."""

    def __init__(self, name, section, brief):
        self.name, self.section, self.brief = name, section, brief
        self.out = []
        self.table = False

    def sh(self, title):
        self.out.append(f".SH {title}")

    def para(self, text):
        if text.strip():
            self.out += [".PP", finish(text)]

    def raw(self, *lines):
        self.out += lines

    def render(self, version, manual):
        head = ["'\\\" t"] if self.table else []
        head.append(f'.TH "{roff_text(self.name)}" {self.section} "" "{TITLE} {version}" '
                    f'"{manual}"')
        head += [".nh", ".ad l", ".SH NAME",
                 f"{roff_text(self.name)} \\- {finish(self.brief).rstrip('.')}"]
        return "\n".join(head + self.out) + "\n"


class Doc:
    """Prose of one comment: paragraphs of inline text, code, tables and lists, in order, and the
    special sections (return, retval, params, see, par) collected aside."""

    def __init__(self):
        self.blocks = []      # ("text", s) | ("code", lines) | ("table", rows) | ("list", items)
        self.returns = []     # inline texts
        self.retvals = []     # (value, text)
        self.params = []      # (name, text)
        self.see = []         # inline texts
        self.pars = {}        # key -> list of inline texts
        self.brief = ""
        self.pending = []     # block elements met inside the paragraph being read


class Api:
    """The headers as doxygen's XML describes them, and the pages written from them."""

    def __init__(self, xmldir, exports):
        self.xmldir = xmldir
        self.exports = set(exports)
        self.headers = {}     # compound id -> header record
        self.pages = {}       # page name -> kind
        self.ids = {}         # member or compound id -> page name
        self.structs = {}     # typedef id -> its struct's compound
        self.index = None
        self.load()

    # ------------------------------------------------------------ reading the XML

    def compound(self, refid):
        return ET.parse(os.path.join(self.xmldir, refid + ".xml")).getroot().find("compounddef")

    def load(self):
        index = ET.parse(os.path.join(self.xmldir, "index.xml")).getroot()
        structs = {}
        for c in index.findall("compound"):
            kind, refid = c.get("kind"), c.get("refid")
            if kind == "struct":
                structs[c.findtext("name")] = self.compound(refid)
            elif kind == "page" and refid == "indexpage":
                self.index = self.compound(refid)
        for c in index.findall("compound"):
            if c.get("kind") != "file" or not c.findtext("name").endswith(".h"):
                continue
            cd = self.compound(c.get("refid"))
            name = cd.findtext("compoundname")
            stem = name[:-2] if name.endswith(".h") else name
            page = LIBRARY if stem == LIBRARY else f"{LIBRARY}-{stem}"
            h = {"cd": cd, "name": name, "page": page, "include": f"{LIBRARY}/{name}"
                 if stem != LIBRARY else f"{LIBRARY}.h", "funcs": [], "vars": [], "types": [],
                 "defines": [], "enums": [], "hooks": [], "foreign": []}
            self.headers[c.get("refid")] = h
            self.ids[c.get("refid")] = page
            self.pages[page] = "header"
            enums = {m.findtext("name") for m in cd.iter("memberdef") if m.get("kind") == "enum"}
            for m in cd.iter("memberdef"):
                kind, mname = m.get("kind"), m.findtext("name")
                if kind == "function":
                    (h["funcs"] if mname in self.exports else h["hooks"]).append(m)
                elif kind == "variable":
                    h["vars"].append(m)
                elif kind == "define":
                    h["defines"].append(m)
                elif kind == "enum":
                    (h["types"] if not mname.startswith("@") else h["enums"]).append(m)
                elif kind == "typedef":
                    target = re.match(r"typedef (struct|enum) (\w+) (\w+)$",
                                      m.findtext("definition") or "")
                    if target and target.group(1) == "struct":
                        if target.group(2) not in structs:
                            h["foreign"].append(m)
                            continue
                        self.structs[m.get("id")] = structs[target.group(2)]
                    if mname not in enums:
                        h["types"].append(m)
            for m in h["funcs"] + h["vars"] + h["types"]:
                mname = m.findtext("name")
                self.pages[mname] = m.get("kind")
                self.ids[m.get("id")] = mname
                if m.get("id") in self.structs:
                    self.ids[self.structs[m.get("id")].get("id")] = mname
        missing = self.exports - set(self.pages)
        if missing:
            raise SystemExit("manpages: exported but not documented in the headers: "
                             + ", ".join(sorted(missing)))

    # ------------------------------------------------------------ comment text

    def inline(self, el, doc):
        """Inline text of an element's content; block children go to doc as they come."""
        out = [roff_text(el.text or "")]
        for ch in el:
            out.append(self.child(ch, doc))
            out.append(roff_text(ch.tail or ""))
        return "".join(out)

    def child(self, ch, doc):
        tag = ch.tag
        if tag == "ref":
            target = self.ids.get(ch.get("refid"))
            if target and self.pages.get(target) == "header":
                return f"{BOLD}{page_ref(target)}{ROMAN}(3)"
            return BOLD + roff_text("".join(ch.itertext())) + ROMAN
        if tag in ("computeroutput", "bold"):
            return BOLD + self.inline(ch, doc) + ROMAN
        if tag in ("emphasis",):
            return ITALIC + self.inline(ch, doc) + ROMAN
        if tag == "ulink":
            return self.inline(ch, doc) + f" <{roff_text(ch.get('url'))}>"
        if tag == "linebreak":
            return "\n.br\n"
        if tag == "sp":
            return " "
        if tag in ("simplesect", "parameterlist", "programlisting", "table", "itemizedlist",
                   "orderedlist"):
            doc.pending.append(ch)
            return "\x00"
        return self.inline(ch, doc)

    def paras(self, el, doc):
        """Appends an element's paragraphs to doc."""
        if el is None:
            return
        for p in el:
            if p.tag in ("sect1", "sect2", "sect3"):
                doc.blocks.append(("title", roff_text(p.findtext("title") or "")))
                self.paras(p, doc)
                continue
            if p.tag != "para":
                continue
            doc.pending = []
            text = self.inline(p, doc)
            pieces = text.split("\x00")
            for i, piece in enumerate(pieces):
                if piece.strip():
                    doc.blocks.append(("text", piece))
                if i < len(doc.pending):
                    self.block(doc.pending[i], doc)

    def block(self, el, doc):
        tag = el.tag
        if tag == "programlisting":
            doc.blocks.append(("code", [roff_text(self.code_line(cl).rstrip())
                                        for cl in el.findall("codeline")]))
        elif tag == "table":
            rows = []
            for row in el.findall("row"):
                rows.append([(e.get("thead") == "yes", squash(plain(self.inline_paras(e))))
                             for e in row.findall("entry")])
            doc.blocks.append(("table", rows))
        elif tag in ("itemizedlist", "orderedlist"):
            doc.blocks.append(("list", [self.inline_paras(li) for li in el.findall("listitem")]))
        elif tag == "parameterlist":
            for item in el.findall("parameteritem"):
                names = ", ".join("".join(n.itertext()).strip()
                                  for n in item.iter("parametername"))
                text = self.inline_paras(item.find("parameterdescription"))
                if el.get("kind") == "retval":
                    doc.retvals.append((names, text))
                else:
                    doc.params.append((names, text))
        elif tag == "simplesect":
            kind = el.get("kind")
            text = self.inline_paras(el)
            if kind == "return":
                doc.returns.append(text)
            elif kind == "see":
                doc.see.append(text)
            elif kind == "par":
                title = squash("".join(el.find("title").itertext())) if el.find(
                    "title") is not None else ""
                key = PAR_SECTIONS.get(title.lower().rstrip(":"))
                if key:
                    doc.pars.setdefault(key, []).append(text)
                else:
                    doc.blocks.append(("text", f"{BOLD}{roff_text(title)}:{ROMAN} {text}"))
            elif kind in ("note", "warning", "attention", "remark"):
                doc.blocks.append(("text", f"{BOLD}{kind.capitalize()}:{ROMAN} {text}"))
            else:
                doc.blocks.append(("text", text))

    def code_line(self, el):
        """The text of a code line (doxygen writes its spaces as <sp/>)."""
        out = el.text or ""
        for ch in el:
            out += " " if ch.tag == "sp" else self.code_line(ch)
            out += ch.tail or ""
        return out

    def inline_paras(self, el):
        """The text of an element's paragraphs as one inline run (blocks inside are dropped)."""
        if el is None:
            return ""
        sub = Doc()
        self.paras(el, sub)
        return " ".join(squash(b[1]) for b in sub.blocks if b[0] == "text")

    def doc_of(self, m):
        doc = Doc()
        self.paras(m.find("briefdescription"), doc)
        doc.brief = " ".join(squash(b[1]) for b in doc.blocks)
        doc.blocks = []
        self.paras(m.find("detaileddescription"), doc)
        return doc

    # ------------------------------------------------------------ page pieces

    def emit_blocks(self, page, blocks):
        for kind, value in blocks:
            if kind == "text":
                page.para(value)
            elif kind == "title":
                page.raw(f".SS {value}")
            elif kind == "code":
                page.raw(".PP", ".in +4n", ".EX", *[finish(v, code=True) for v in value],
                         ".EE", ".in")
            elif kind == "list":
                for item in value:
                    page.raw(".IP \\(bu 2", finish(item))
            elif kind == "table":
                page.table = True
                cols = max(len(r) for r in value)
                page.raw(".PP", ".TS", "allbox tab(\x04);", " ".join(["l"] * cols) + ".")
                for row in value:
                    page.raw("\x04".join(
                        (f"\\fB{roff_text(t)}\\fR" if head else roff_text(t)) or "\\&"
                        for head, t in row))
                page.raw(".TE", ".sp")

    def synopsis_head(self, page, header):
        page.sh("SYNOPSIS")
        page.raw(".nf", f".B #include <{LIBRARY}.h>", ".fi")
        if header["page"] != LIBRARY:
            page.raw(f"(or \\fB#include <{header['include']}>\\fR alone)")

    def link_line(self, page):
        page.para(f"Link with {BOLD}\\-l{LIBRARY}{ROMAN} "
                  f"({BOLD}pkg\\-config \\-\\-cflags \\-\\-libs {LIBRARY}{ROMAN}, or CMake's "
                  f"{BOLD}find_package(VerIdAzav){ROMAN} and {BOLD}VerIdAzav::{LIBRARY}{ROMAN}).")

    def prototype(self, m):
        """The declaration of a function as synopsis lines, parameters in italics."""
        rtype = squash("".join(m.find("type").itertext()))
        name = m.findtext("name")
        params = []
        for p in m.findall("param"):
            ptype = squash("".join(p.find("type").itertext())) if p.find("type") is not None else ""
            pname = p.findtext("declname") or ""
            arr = p.findtext("array") or ""
            if not pname:
                params.append(roff_text(ptype))
                continue
            sep = "" if ptype.endswith("*") else " "
            params.append(f"{roff_text(ptype)}{sep}\\fI{roff_text(pname)}\\fP{roff_text(arr)}")
        lead = f"{rtype}{'' if rtype.endswith('*') else ' '}"
        one = f"{lead}{name}({', '.join(params)});"
        if len(plain(re.sub(r"\\f[IPBR]", "", one))) <= 78 or len(params) < 2:
            return [f"\\fB{roff_text(lead)}{roff_text(name)}\\fP(" + ", ".join(params) + ");"]
        indent = " " * (len(lead) + len(name) + 1)
        lines = [f"\\fB{roff_text(lead)}{roff_text(name)}\\fP({params[0]},"]
        for i, p in enumerate(params[1:], 1):
            lines.append(indent + p + (");" if i == len(params) - 1 else ","))
        return lines

    def ref(self, name):
        return f"{BOLD}{page_ref(name)}{ROMAN}({3 if name in self.pages else ''})"

    def see_also(self, page, names, more=()):
        seen, out = {page.name}, []
        for n in names:
            if n in self.pages and n not in seen:
                seen.add(n)
                out.append(n)
        if out:
            page.sh("SEE ALSO")
            page.raw(finish(",\n".join([f"{BOLD}{page_ref(n)}{ROMAN}(3)" for n in out]
                                        + list(more))))

    def names_in(self, text):
        return [w for w in re.findall(r"[A-Za-z_]\w*", plain(text)) if w in self.pages]

    # ------------------------------------------------------------ pages

    def function_page(self, m, header):
        name = m.findtext("name")
        doc = self.doc_of(m)
        page = Page(name, 3, doc.brief or name)
        self.synopsis_head(page, header)
        page.raw(".PP", ".nf", *self.prototype(m), ".fi")
        self.link_line(page)

        desc, errors, threads = [], [], []
        for kind, value in doc.blocks:
            if kind != "text":
                desc.append((kind, value))
                continue
            keep = []
            for s in sentences(value):
                if LOG_RE.search(plain(s)):
                    errors.append(s)
                elif THREAD_RE.search(plain(s)):
                    threads.append(s)
                else:
                    keep.append(s)
            if keep:
                desc.append(("text", " ".join(keep)))
        page.sh("DESCRIPTION")
        page.para(doc.brief)
        self.emit_blocks(page, desc)
        if doc.params:
            page.para("Arguments:")
            for pname, text in doc.params:
                page.raw(".TP", f"\\fI{roff_text(pname)}\\fP", finish(text))
                errors += [f"{ITALIC}{roff_text(pname)}{ROMAN}: {s}" for s in sentences(text)
                           if LOG_RE.search(plain(s))]
        rtype = squash("".join(m.find("type").itertext()))
        page.sh("RETURN VALUE")
        if doc.returns or doc.retvals:
            for r in doc.returns:
                page.para(r)
                errors += [s for s in sentences(r) if LOG_RE.search(plain(s))]
            for value, text in doc.retvals:
                page.raw(".TP", f"\\fB{roff_text(value)}\\fP", finish(text))
                if LOG_RE.search(plain(text)):
                    errors.append(f"{BOLD}{roff_text(value)}{ROMAN}: {text}")
        elif rtype == "void":
            page.para("None.")
        else:
            page.para("As the DESCRIPTION says.")

        page.sh("ERRORS")
        errors = doc.pars.get("errors", []) + errors
        if errors:
            page.para("What it logs:")
            for s in errors:
                page.raw(".IP \\(bu 2", finish(s))
        family = self.family(header, LOG_RE)
        if family:
            page.para(f"For the whole of {BOLD}{roff_text(header['include'])}{ROMAN}: "
                      + " ".join(family))
        if not errors and not family:
            page.para("Neither its description nor its header names a log line: the RETURN "
                      "VALUE is the report.")
        page.para(f"The library keeps no error code: a logged line is the only report of a "
                  f"cause. Lines go out in one format, errors to standard error, and the level "
                  f"word selects them; see {self.ref(LIBRARY + '-logging')} and "
                  f"{self.ref(LIBRARY + '-common')}.")

        page.sh("THREAD SAFETY")
        threads = doc.pars.get("threads", []) + threads
        if threads:
            page.para(" ".join(threads))
        family = self.family(header, FAMILY_THREAD_RE)
        if family:
            page.para(f"For the whole of {BOLD}{roff_text(header['include'])}{ROMAN}: "
                      + " ".join(family))
        if not threads and not family:
            page.para(f"Neither the function nor {BOLD}{roff_text(header['include'])}{ROMAN} "
                      f"states a guarantee: serialise calls that share an object.")

        related = [header["page"]]
        related += self.names_in(" ".join(squash("".join(p.itertext()))
                                           for p in m.findall("param")))
        related += self.names_in(rtype)
        related += self.names_in(" ".join(b[1] for b in doc.blocks if b[0] == "text")
                                 + " ".join(doc.returns + doc.see))
        related += [f.findtext("name") for f in header["funcs"]]
        self.see_also(page, related)
        return page

    def family(self, header, pattern):
        """The sentences of a header's own comment that the pattern finds."""
        if "doc" not in header:
            header["doc"] = self.doc_of(header["cd"])
        return [s for kind, value in header["doc"].blocks if kind == "text"
                for s in sentences(value) if pattern.search(plain(s))]

    def variable_page(self, m, header):
        name = m.findtext("name")
        doc = self.doc_of(m)
        page = Page(name, 3, doc.brief or name)
        self.synopsis_head(page, header)
        vtype = squash("".join(m.find("type").itertext()))
        page.raw(".PP", ".nf", f"\\fBextern {roff_text(vtype)} {roff_text(name)}"
                 f"{roff_text(m.findtext('argsstring') or '')};\\fP", ".fi")
        self.link_line(page)
        page.sh("DESCRIPTION")
        page.para(doc.brief)
        self.emit_blocks(page, doc.blocks)
        self.see_also(page, [header["page"]] + self.names_in(doc.brief) +
                      [f.findtext("name") for f in header["funcs"]
                       if name in "".join(f.find("detaileddescription").itertext())
                       + "".join(f.find("briefdescription").itertext())])
        return page

    def users_of(self, name):
        """Functions whose prototype names the type, then types with a field of it."""
        out, holders = [], []
        for h in self.headers.values():
            for t in h["types"]:
                struct = self.structs.get(t.get("id"))
                if struct is not None and name in re.findall(r"\w+", " ".join(
                        "".join(f.find("type").itertext()) for f in struct.iter("memberdef"))):
                    holders.append(t.findtext("name"))
            for f in h["funcs"]:
                words = re.findall(r"\w+", "".join(f.find("type").itertext()) + " " + " ".join(
                    "".join(p.find("type").itertext()) for p in f.findall("param")
                    if p.find("type") is not None))
                if name in words:
                    out.append(f.findtext("name"))
        return out + holders

    def type_page(self, m, header):
        name = m.findtext("name")
        kind = m.get("kind")
        doc = self.doc_of(m)
        struct = self.structs.get(m.get("id"))
        if struct is not None:
            sdoc = self.doc_of(struct)
            doc.blocks = doc.blocks or sdoc.blocks
        page = Page(name, 3, doc.brief or name)
        self.synopsis_head(page, header)
        page.raw(".PP", ".nf")
        fields = []
        if struct is not None:
            page.raw(f"\\fBtypedef struct {roff_text(name)} {{\\fP")
            for f in struct.iter("memberdef"):
                if f.get("kind") != "variable":
                    continue
                ftype = squash("".join(f.find("type").itertext()))
                fname = f.findtext("name")
                args = f.findtext("argsstring") or ""
                sep = "" if ftype.endswith("*") or ftype.endswith("(") else " "
                page.raw(f"    {roff_text(ftype)}{sep}\\fI{roff_text(fname)}\\fP"
                         f"{roff_text(args)};")
                fields.append((fname, self.doc_of(f)))
            page.raw(f"\\fB}} {roff_text(name)};\\fP")
        elif kind == "enum":
            page.raw(f"\\fBenum {roff_text(name)} {{\\fP")
            values = m.findall("enumvalue")
            for i, v in enumerate(values):
                init = squash(v.findtext("initializer") or "")
                page.raw(f"    \\fB{roff_text(v.findtext('name'))}\\fP"
                         f"{' ' + roff_text(init) if init else ''}"
                         f"{',' if i < len(values) - 1 else ''}")
                fields.append((v.findtext("name"), self.doc_of(v)))
            page.raw("\\fB};\\fP")
        else:
            definition = squash(m.findtext("definition") or "")
            definition = re.sub(r"(\w)\(\* ?", r"\1 (*", definition).replace(") (", ")(")
            page.raw(f"\\fB{roff_text(definition)};\\fP")
        page.raw(".fi")
        self.link_line(page)
        page.sh("DESCRIPTION")
        page.para(doc.brief)
        self.emit_blocks(page, doc.blocks)
        if fields:
            page.para("Values:" if kind == "enum" else "Fields:")
            for fname, fdoc in fields:
                page.raw(".TP", f"\\fI{roff_text(fname)}\\fP" if kind != "enum"
                         else f"\\fB{roff_text(fname)}\\fP", finish(fdoc.brief or "\\&"))
        if doc.params:
            page.para("Arguments of the callback:")
            for pname, text in doc.params:
                page.raw(".TP", f"\\fI{roff_text(pname)}\\fP", finish(text))
        if doc.returns:
            page.para("The callback returns: " + " ".join(doc.returns))
        related = [header["page"]] + self.users_of(name)
        related += self.names_in(doc.brief + " ".join(b[1] for b in doc.blocks
                                                     if b[0] == "text"))
        for _, fdoc in fields:
            related += self.names_in(fdoc.brief)
        if struct is not None:
            related += self.names_in(" ".join("".join(f.find("type").itertext())
                                              for f in struct.iter("memberdef")))
        self.see_also(page, related)
        return page

    def header_page(self, h):
        cd = h["cd"]
        doc = self.doc_of(cd)
        page = Page(h["page"], 3, doc.brief or h["name"])
        self.synopsis_head(page, h)
        self.link_line(page)
        page.sh("DESCRIPTION")
        if h["page"] == LIBRARY and self.index is not None:
            idx = Doc()
            self.paras(self.index.find("detaileddescription"), idx)
            self.emit_blocks(page, idx.blocks)
        page.para(doc.brief)
        self.emit_blocks(page, doc.blocks)

        def listing(title, members, kind="page"):
            if not members:
                return
            page.sh(title)
            for mem in members:
                mname = mem.findtext("name")
                mdoc = self.doc_of(mem)
                head = f"\\fB{roff_text(mname)}\\fP(3)" if kind == "page" else \
                    f"\\fB{roff_text(mname)}\\fP"
                if kind == "define" and mem.findtext("initializer"):
                    head += " " + roff_text(squash(mem.findtext("initializer")))
                page.raw(".TP", head, finish(mdoc.brief or "\\&"))
                if kind == "hook":
                    page.raw(".RS", ".PP", ".nf", *self.prototype(mem), ".fi")
                    self.emit_blocks(page, mdoc.blocks)
                    page.raw(".RE")
        listing("FUNCTIONS", h["funcs"])
        listing("TYPES", h["types"])
        listing("VARIABLES", h["vars"])
        listing("CONSTANTS", h["defines"], "define")
        for e in h["enums"]:
            page.sh("CONSTANTS") if not h["defines"] else None
            edoc = self.doc_of(e)
            page.para(edoc.brief)
            for v in e.findall("enumvalue"):
                page.raw(".TP", f"\\fB{roff_text(v.findtext('name'))}\\fP "
                         f"{roff_text(squash(v.findtext('initializer') or ''))}",
                         finish(self.doc_of(v).brief or "\\&"))
        listing("FOREIGN TYPES", h["foreign"], "define")
        listing("FUNCTIONS THE HOST MAY DEFINE", h["hooks"], "hook")
        related = [LIBRARY]
        for inc in cd.findall("includes"):
            stem = (inc.text or "").rsplit("/", 1)[-1][:-2]
            related.append(LIBRARY if stem == LIBRARY else f"{LIBRARY}-{stem}")
        if h["page"] == LIBRARY:
            related = [x["page"] for x in self.headers.values()]
        self.see_also(page, related, [f"{BOLD}vyctl{ROMAN}(1)"] if h["page"] == LIBRARY else [])
        return page

    def write(self, outdir, version):
        os.makedirs(outdir, exist_ok=True)
        pages = []
        for h in self.headers.values():
            pages.append(self.header_page(h))
            pages += [self.function_page(m, h) for m in h["funcs"]]
            pages += [self.variable_page(m, h) for m in h["vars"]]
            pages += [self.type_page(m, h) for m in h["types"]]
        for p in pages:
            with open(os.path.join(outdir, f"{p.name}.3"), "w", encoding="utf-8") as f:
                f.write(p.render(version, "VerIdAzav Library Functions"))
        return len(pages)


def overview_names(api):
    """Checks that the overview mentions every header (it is the reference's table of contents)."""
    if api.index is None:
        return []
    text = "".join(api.index.itertext())
    return [h["name"] for h in api.headers.values()
            if h["page"] != LIBRARY and h["name"] not in text]


# ---------------------------------------------------------------- a program's page


def help_text(command, args):
    run = subprocess.run(command + args, capture_output=True, text=True, check=False)
    if run.returncode != 0 or not run.stdout.strip():
        raise SystemExit(f"manpages: {' '.join(command + args)} failed: {run.stderr.strip()}")
    return run.stdout


OPTION_RE = re.compile(r"^ {1,4}(-\S.*?)(?: {2,}(\S.*))?$")
VERB_RE = re.compile(r"^ {1,4}([a-z][\w-]*) {2,}(\S.*)$")


def parse_help(text):
    """Splits a help text into usage lines and blocks: ("para", text), ("opt", name, text) and
    ("verb", name, text)."""
    usage, blocks = [], []
    for line in text.rstrip("\n").split("\n"):
        if line.lower().startswith("usage:"):
            usage.append(line.split(":", 1)[1].strip())
            continue
        if usage and not blocks and line.startswith("       ") and line.strip():
            usage.append(line.strip())
            continue
        m, v = OPTION_RE.match(line), VERB_RE.match(line)
        if m:
            blocks.append(["opt", m.group(1).strip(), m.group(2) or ""])
        elif v:
            blocks.append(["verb", v.group(1), v.group(2)])
        elif line.startswith("    ") and blocks and blocks[-1][0] in ("opt", "verb"):
            blocks[-1][2] = (blocks[-1][2] + " " + line.strip()).strip()
        elif not line.strip():
            blocks.append(["para", ""])
        elif (blocks and blocks[-1][0] == "para" and blocks[-1][1]
              and not re.match(r"^[A-Z][\w ]*:", line)):
            blocks[-1][1] += " " + line.strip()
        else:
            blocks.append(["para", line.strip()])
    return usage, [b for b in blocks if b[0] != "para" or b[1]]


def tool_roff(text):
    return roff_text(text).replace("-", "\\-").replace("\\\\-", "\\-")


def tool_option(text):
    """An option or usage line: the words in capitals are the values to give (italics)."""
    return re.sub(r"\b([A-Z][A-Z_]+(:[A-Z_]+)?)\b", r"\\fI\1\\fB", tool_roff(text))


def emit_help(page, blocks):
    for b in blocks:
        if b[0] == "para":
            page.raw(".PP", tool_roff(b[1]))
        else:
            page.raw(".TP", f"\\fB{tool_option(b[1])}\\fR", tool_roff(b[2]))


def tool_page(outfile, version, command):
    name = os.path.basename(command[-1])
    usage, blocks = parse_help(help_text(command, ["--help"]))
    verbs = [b for b in blocks if b[0] == "verb"]
    paras = [b for b in blocks if b[0] == "para"]
    brief = paras[0][1].rstrip(".") if paras else name
    brief = brief[:1].lower() + brief[1:]
    page = Page(name, 1, tool_roff(brief))
    sub = []
    for v in verbs:
        vusage, vblocks = parse_help(help_text(command, [v[1], "--help"]))
        sub.append((v, vusage, vblocks))
    page.sh("SYNOPSIS")
    page.raw(".nf")
    for u in usage + [u for _, vu, _ in sub for u in vu]:
        page.raw(f"\\fB{tool_option(u)}\\fR")
    page.raw(".fi")
    page.sh("DESCRIPTION")
    emit_help(page, [b for b in blocks if b is not (paras[0] if paras else None)])
    if sub:
        page.sh("COMMANDS")
        for v, vusage, vblocks in sub:
            page.raw(f".SS {tool_roff(v[1])}", f"{tool_roff(v[2][:1].upper() + v[2][1:])}.")
            page.raw(".PP", ".nf", *[f"\\fB{tool_option(u)}\\fR" for u in vusage], ".fi")
            emit_help(page, vblocks)
    page.sh("SEE ALSO")
    page.raw(f"\\fB{LIBRARY}\\fR(3), \\fB{LIBRARY}\\-net_tcp\\fR(3), "
             f"\\fB{LIBRARY}\\-packet\\fR(3)")
    os.makedirs(os.path.dirname(os.path.abspath(outfile)), exist_ok=True)
    with open(outfile, "w", encoding="utf-8") as f:
        f.write(page.render(version, "User Commands"))


def main(argv):
    if len(argv) == 6 and argv[1] == "api":
        with open(argv[3], encoding="utf-8") as f:
            exports = [line.strip() for line in f if line.strip()]
        api = Api(argv[2], exports)
        missing = overview_names(api)
        if missing:
            raise SystemExit("manpages: the overview (docs/mainpage.md) does not name "
                             + ", ".join(missing))
        print(api.write(argv[4], argv[5]))
        return 0
    if len(argv) >= 5 and argv[1] == "tool":
        tool_page(argv[2], argv[3], argv[4:])
        return 0
    sys.stderr.write(__doc__)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
