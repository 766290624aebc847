#!/usr/bin/env python3
"""Compares recovered files with reference trees by SHA-256.

  recover-check.py --existing DIR --deleted DIR --recovered DIR [--name NAME]

--existing: the files the volume still lists, by their path inside it. Each counts when a
recovered file with the same content ends in the same path.
--deleted: the deleted files whose clusters are intact. Each counts when a recovered file outside
the found-files folder has the same content (FAT loses a deleted name's first letter).
Carved files (the found-files folder, "00 ..." at the top) are counted apart: how many of them
equal some reference file. Prints one table row; exits 0.

--tool TOOL prints a row of the peer table instead: TOOL is "ours" (paths and the found-files
folder as above), "named" (a tool that keeps paths, every file counted as listed) or "carver" (a
tool that keeps no names: an original counts when any output file has its content).
"""
import argparse
import hashlib
import os


def sha(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def walk(root):
    out = {}
    if not root or not os.path.isdir(root):
        return out
    for d, _, files in os.walk(root):
        for n in files:
            p = os.path.join(d, n)
            if os.path.isfile(p) and not os.path.islink(p):
                out[os.path.relpath(p, root)] = sha(p)
    return out


def originals_as_prefix(a, ex, de, carved):
    """The originals that some carved file holds whole from its first byte on: content back,
    but with bytes past its end (a carver that does not find the end)."""
    sizes = {}
    for root, refs in ((a.existing, ex), (a.deleted, de)):
        for p, h in refs.items():
            sizes[h] = os.path.getsize(os.path.join(root, p))
    found = set()
    for p in carved:
        path = os.path.join(a.recovered, p)
        length = os.path.getsize(path)
        with open(path, 'rb') as f:
            head = f.read(max([n for n in sizes.values() if n <= length] or [0]))
        for h, n in sizes.items():
            if h not in found and n <= len(head) and hashlib.sha256(head[:n]).hexdigest() == h:
                found.add(h)
    return found


def peer_row(a, existing, deleted, recovered):
    """One row: originals back equal (existing with their path where the tool keeps names),
    and how many distinct originals the carved output holds."""
    empty = hashlib.sha256(b'').hexdigest()
    ex = {p: h for p, h in existing.items() if h != empty}
    de = {p: h for p, h in deleted.items() if h != empty}
    if a.tool == 'ours':
        carved = {p: h for p, h in recovered.items() if p.split(os.sep)[0].startswith('00')}
    elif a.tool == 'carver':
        carved = dict(recovered)
    else:
        carved = {}
    listed = {p: h for p, h in recovered.items() if p not in carved}
    by_hash = {}
    for p, h in listed.items():
        by_hash.setdefault(h, []).append(p)
    if a.tool == 'carver':
        everything = set(recovered.values())
        ex_ok = sum(1 for h in ex.values() if h in everything)
        de_ok = sum(1 for h in de.values() if h in everything)
        ex_text, de_text = '%d/%d (no names)' % (ex_ok, len(ex)), '%d/%d' % (de_ok, len(de))
    else:
        ex_ok = sum(1 for p, h in ex.items() if any(q == p or q.endswith(os.sep + p) for q in by_hash.get(h, [])))
        de_ok = sum(1 for h in de.values() if h in by_hash)
        ex_text, de_text = '%d/%d' % (ex_ok, len(ex)), '%d/%d' % (de_ok, len(de))
    originals = set(ex.values()) | set(de.values())
    carved_hashes = set(carved.values())
    if carved:
        prefixed = originals_as_prefix(a, ex, de, carved)
        carved_text = '%d of %d (%d files); %d with slack after them' % (
            len(originals & carved_hashes), len(originals), len(carved), len(prefixed - carved_hashes))
    else:
        carved_text = '-'
    print('| %s | %s | %s | %s | %d |' % (a.name, ex_text, de_text, carved_text, len(recovered)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--existing')
    ap.add_argument('--deleted')
    ap.add_argument('--recovered', required=True)
    ap.add_argument('--name', default='')
    ap.add_argument('--tool', choices=['ours', 'named', 'carver'])
    a = ap.parse_args()
    existing, deleted, recovered = walk(a.existing), walk(a.deleted), walk(a.recovered)
    if a.tool:
        peer_row(a, existing, deleted, recovered)
        return
    carved = {p: h for p, h in recovered.items() if p.split(os.sep)[0].startswith('00')}
    listed = {p: h for p, h in recovered.items() if p not in carved}
    by_hash = {}
    for p, h in listed.items():
        by_hash.setdefault(h, []).append(p)
    # Empty files say nothing about recovery: leave them out of every count.
    empty = hashlib.sha256(b'').hexdigest()
    ex = [(p, h) for p, h in existing.items() if h != empty]
    de = [(p, h) for p, h in deleted.items() if h != empty]
    ex_ok = sum(1 for p, h in ex if any(q == p or q.endswith(os.sep + p) for q in by_hash.get(h, [])))
    de_ok = sum(1 for p, h in de if h in by_hash)
    refs = {h for _, h in ex} | {h for _, h in de}
    carved_ok = sum(1 for h in carved.values() if h in refs)
    print('| %s | %d/%d | %d/%d | %d of %d carved equal an original | %d listed files written |' %
          (a.name, ex_ok, len(ex), de_ok, len(de), carved_ok, len(carved), len(listed)))
    for p, h in ex:
        if not any(q == p or q.endswith(os.sep + p) for q in by_hash.get(h, [])):
            print('  existing missing: %s' % p)
    for p, h in de:
        if h not in by_hash:
            print('  deleted missing: %s' % p)


if __name__ == '__main__':
    main()
