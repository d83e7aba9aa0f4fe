#!/usr/bin/env python3
"""Writes the fuzz seed corpus into OUT_DIR: a few small PDFs covering what
the signing reader meets (classic table, rotation and crop boxes, forms and
signature fields, certification, incremental updates), plus qpdf conversions
of them (object and xref streams, linearized, RC4/AES encrypted) and two
damaged ones. Usage: make_seeds.py OUT_DIR"""
import os
import subprocess
import sys


def classic(objects, trailer_extra=b"", prev=None):
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f\r\n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n\r\n" % offsets[n]) if n in offsets else b"0000000000 00001 f\r\n"
    out += (b"trailer\n<< /Size %d /Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
            b"<00112233445566778899AABBCCDDEEFF>]" % size + trailer_extra + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref)
    return out


def stream(data, extra=b""):
    return b"<<" + extra + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def basic(page_extra=b"", pages_extra=b"", catalog_extra=b"", more=None):
    o = {
        1: b"<< /Type /Catalog /Pages 2 0 R" + catalog_extra + b" >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1" + pages_extra + b" >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
           b"/Resources << /Font << /F1 5 0 R >> >>" + page_extra + b" >>",
        4: stream(b"BT /F1 24 Tf 72 720 Td (Page 1) Tj ET"),
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }
    o.update(more or {})
    return classic(o)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "plain.pdf": basic(),
        "rotate90_crop.pdf": basic(b" /Rotate 90 /CropBox [30 40 500 800]"),
        "rotate270_inherited.pdf": basic(pages_extra=b" /Rotate -90 /CropBox [10 10 400 600]"),
        "rotate180.pdf": basic(b" /Rotate 180"),
        "form_fields.pdf": basic(
            b" /Annots [6 0 R << /Type /Annot /Subtype /Text /Rect [5 5 9 9] /Contents (n) >>]",
            catalog_extra=b" /AcroForm << /Fields [6 0 R 7 0 R] /DA (/Helv 0 Tf 0 g) /NeedAppearances true >>",
            more={6: b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Empty) /Rect [0 0 0 0] /F 132 /P 3 0 R >>",
                  7: b"<< /T (parent) /Kids [8 0 R] >>",
                  8: b"<< /T (child) /FT /Tx /Parent 7 0 R /V (x) >>"}),
        "certified.pdf": basic(
            catalog_extra=b" /AcroForm 6 0 R /Perms << /DocMDP 7 0 R >>",
            more={6: b"<< /Fields 8 0 R /SigFlags 3 >>",
                  7: b"<< /Type /Sig /Reference [<< /TransformMethod /DocMDP /TransformParams << /P 2 >> >>] "
                     b"/ByteRange [0 1 2 3] /Contents <00> >>",
                  8: b"[9 0 R]",
                  9: b"<< /FT /Sig /T (Cert) /V 7 0 R /Rect [0 0 0 0] >>"}),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    # An incremental update on top of the plain file.
    base = seeds["plain.pdf"]
    sx = int(base[base.rfind(b"startxref") + 9:].split()[0])
    upd = base
    at = len(upd)
    upd += b"5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>\nendobj\n"
    x = len(upd)
    upd += (b"xref\n5 1\n%010d 00000 n\r\ntrailer\n<< /Size 6 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n"
            % (at, sx, x))
    with open(os.path.join(out, "updated.pdf"), "wb") as f:
        f.write(upd)

    # Damaged: wrong startxref, and every offset shifted.
    with open(os.path.join(out, "damaged_startxref.pdf"), "wb") as f:
        f.write(base[:base.rfind(b"startxref")] + b"startxref\n12345\n%%EOF\n")
    with open(os.path.join(out, "damaged_offsets.pdf"), "wb") as f:
        f.write(base.replace(b"%\xe2\xe3\xcf\xd3\n", b"%\xe2\xe3\xcf\xd3\n% padding\n", 1))

    def qpdf(args, src, dst):
        subprocess.run(["qpdf"] + args + [os.path.join(out, src), os.path.join(out, dst)],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    qpdf(["--object-streams=generate"], "form_fields.pdf", "objstm.pdf")
    qpdf(["--object-streams=generate"], "rotate90_crop.pdf", "objstm_rotate.pdf")
    qpdf(["--linearize"], "rotate180.pdf", "linearized.pdf")
    qpdf(["--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"], "form_fields.pdf", "rc4.pdf")
    qpdf(["--encrypt", "", "owner", "128", "--use-aes=y", "--"], "rotate90_crop.pdf", "aes128.pdf")
    qpdf(["--encrypt", "", "owner", "256", "--"], "objstm.pdf", "aes256.pdf")


if __name__ == "__main__":
    main()
