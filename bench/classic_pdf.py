"""A PDF written object by object with an exact classic cross-reference
table, for the benchmark's generated inputs."""


class ClassicPdf:
    def __init__(self, f):
        self.f = f
        self.offsets = {}
        f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")

    def obj(self, num, body, data=None):
        """Object `num` with dictionary `body`, and stream `data` if given."""
        self.offsets[num] = self.f.tell()
        self.f.write(b"%d 0 obj\n" % num + body)
        if data is not None:
            self.f.write(b"\nstream\n" + data + b"\nendstream")
        self.f.write(b"\nendobj\n")

    def finish(self, trailer_extra=b""):
        """The table, for every number up to the highest, and the trailer."""
        size = max(self.offsets) + 1
        xref_at = self.f.tell()
        self.f.write(b"xref\n0 %d\n0000000000 65535 f \n" % size)
        for n in range(1, size):
            if n in self.offsets:
                self.f.write(b"%010d 00000 n \n" % self.offsets[n])
            else:
                self.f.write(b"0000000000 00001 f \n")
        self.f.write(b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n"
                     % (size, trailer_extra, xref_at))
