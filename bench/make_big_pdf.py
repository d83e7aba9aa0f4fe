#!/usr/bin/env python3
"""Writes a PDF of about SIZE_MB megabytes for the signing benchmark: pages
that each show one image of random (incompressible) RGB data, with a classic
cross-reference table. SIZE_MB 0 gives one small page.
Usage: make_big_pdf.py OUT.pdf SIZE_MB"""
import math
import os
import sys


def main():
    out_path, size_mb = sys.argv[1], float(sys.argv[2])
    side = 512                         # 512 x 512 RGB = 768 KiB per image
    if size_mb <= 0:                   # a small one-page document
        side = 16
    image_bytes = side * side * 3
    pages = max(1, math.ceil(size_mb * 1024 * 1024 / image_bytes))
    offsets = {}
    with open(out_path, "wb") as f:
        def obj(num, body, data=None):
            offsets[num] = f.tell()
            f.write(b"%d 0 obj\n" % num + body)
            if data is not None:
                f.write(b"\nstream\n")
                f.write(data)
                f.write(b"\nendstream")
            f.write(b"\nendobj\n")

        f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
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
        size = max(offsets) + 1
        xref = f.tell()
        f.write(b"xref\n0 %d\n0000000000 65535 f\r\n" % size)
        for n in range(1, size):
            if n in offsets:
                f.write(b"%010d 00000 n\r\n" % offsets[n])
            else:
                f.write(b"0000000000 00001 f\r\n")
        f.write(b"trailer\n<< /Size %d /Root 1 0 R /ID [<%s> <%s>] >>\nstartxref\n%d\n%%%%EOF\n"
                % (size, os.urandom(16).hex().encode(), os.urandom(16).hex().encode(), xref))


if __name__ == "__main__":
    main()
