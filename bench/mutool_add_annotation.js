// For bench/sign-bench.sh: what MuPDF takes to open a document, add one
// annotation on page 1 and save incrementally (usage: mutool run THIS IN OUT).
var doc = new PDFDocument(scriptArgs[0]);
var page = doc.loadPage(0);
var annot = page.createAnnotation("Square");
annot.setRect([50, 50, 250, 110]);
annot.update();
doc.save(scriptArgs[1], "incremental");
