// For bench/batch-bench.sh: adds an empty signature field with a widget on
// page 1 and saves incrementally, so that `mutool sign` has a field to sign
// (usage: mutool run THIS IN OUT; prints the field's object number).
var doc = new PDFDocument(scriptArgs[0]);
var page = doc.loadPage(0);
var widget = page.createAnnotation("Widget");
widget.setRect([50, 50, 250, 110]);
var field = widget.getObject();
field.put("FT", doc.newName("Sig"));
field.put("T", doc.newString("Signature1"));
field.put("F", 4);
var root = doc.getTrailer().get("Root");
var form = root.get("AcroForm");
if (!form || form.isNull()) {
    form = doc.addObject(doc.newDictionary());
    root.put("AcroForm", form);
}
var fields = form.get("Fields");
if (!fields || fields.isNull())
    form.put("Fields", doc.newArray());
form.get("Fields").push(field);
form.put("SigFlags", 3);
doc.save(scriptArgs[1], "incremental");
print(field.toString());
