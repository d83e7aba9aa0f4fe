#!/usr/bin/env python3
"""Writes an object-heavy PDF for the signing benchmark: PAGES pages (default
2400), each with its own small content stream, font, and a handful of link
annotations and outline entries, as typeset manuals have; tens of thousands
of small objects in a classic cross-reference table.
Usage: make_object_heavy_pdf.py OUT.pdf [PAGES]"""
import sys
import zlib

from classic_pdf import ClassicPdf


def main():
    out_path = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 2400
    links = 8
    per_page = 3 + links  # page, content, font, links
    first = 10
    with open(out_path, "wb") as f:
        pdf = ClassicPdf(f)
        obj = pdf.obj
        page_num = [first + per_page * i for i in range(pages)]
        obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        obj(2, b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % n for n in page_num) +
            b"] /Count %d >>" % pages)
        for i, page in enumerate(page_num):
            cont, font = page + 1, page + 2
            link_nums = [page + 3 + k for k in range(links)]
            lines = b"".join(b"BT /F1 10 Tf 50 %d Td (Page %d, line %d: lorem ipsum dolor sit amet) Tj ET\n"
                             % (780 - 14 * k, i + 1, k) for k in range(40))
            data = zlib.compress(lines)
            obj(page, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                      b"/Resources << /Font << /F1 %d 0 R >> >> /Annots [%s] >>"
                % (cont, font, b" ".join(b"%d 0 R" % n for n in link_nums)))
            obj(cont, b"<< /Length %d /Filter /FlateDecode >>" % len(data), data)
            obj(font, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
            for k, n in enumerate(link_nums):
                target = page_num[(i + k + 1) % pages]
                obj(n, b"<< /Type /Annot /Subtype /Link /Rect [50 %d 300 %d] /Border [0 0 0] "
                       b"/Dest [%d 0 R /XYZ 0 842 0] >>" % (776 - 14 * k, 790 - 14 * k, target))
        pdf.finish()


if __name__ == "__main__":
    main()
