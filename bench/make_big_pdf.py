#!/usr/bin/env python3
"""Writes a PDF of about SIZE_MB megabytes for the signing benchmark: pages
that each show one image of random (incompressible) RGB data, with a classic
cross-reference table. SIZE_MB 0 gives one small page.
Usage: make_big_pdf.py OUT.pdf SIZE_MB"""
import math
import os
import sys

from classic_pdf import ClassicPdf


def main():
    out_path, size_mb = sys.argv[1], float(sys.argv[2])
    side = 512                         # 512 x 512 RGB = 768 KiB per image
    if size_mb <= 0:                   # a small one-page document
        side = 16
    image_bytes = side * side * 3
    pages = max(1, math.ceil(size_mb * 1024 * 1024 / image_bytes))
    with open(out_path, "wb") as f:
        pdf = ClassicPdf(f)
        obj = pdf.obj
        kids = b" ".join(b"%d 0 R" % (10 + 3 * i) for i in range(pages))
        obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        obj(2, b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % pages)
        content = b"q 500 0 0 500 47 171 cm /Im0 Do Q"
        for i in range(pages):
            page, cont, img = 10 + 3 * i, 11 + 3 * i, 12 + 3 * i
            obj(page, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                      b"/Resources << /XObject << /Im0 %d 0 R >> >> >>" % (cont, img))
            obj(cont, b"<< /Length %d >>" % len(content), content)
            obj(img, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                     b"/BitsPerComponent 8 /Length %d >>" % (side, side, image_bytes),
                os.urandom(image_bytes))
        pdf.finish(b" /ID [<%s> <%s>]" % (os.urandom(16).hex().encode(), os.urandom(16).hex().encode()))


if __name__ == "__main__":
    main()
