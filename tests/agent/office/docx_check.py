"""Reads a Word file as an independent reader would and prints what it finds as JSON: the
package's entries, the child sequences of the property elements, and python-docx's view of the
paragraphs, tables and page."""
import json
import sys
import xml.etree.ElementTree as ET
import zipfile

import docx

PROPERTY_ELEMENTS = ("rPr", "pPr", "tblPr", "tcPr")


def local(tag):
    return tag.rsplit("}", 1)[-1]


def package(path):
    entries, sequences = [], {name: [] for name in PROPERTY_ELEMENTS}
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            data = archive.read(info)
            entries.append({"name": info.filename, "compress": info.compress_type,
                            "mode": info.external_attr >> 16,
                            "declaration": data.startswith(b"<?xml")})
            for element in ET.fromstring(data).iter():
                name = local(element.tag)
                if name in sequences:
                    sequences[name].append([local(child.tag) for child in element])
    return entries, sequences


def main():
    path = sys.argv[1]
    entries, sequences = package(path)
    document = docx.Document(path)
    section = document.sections[0]
    print(json.dumps({
        "entries": entries,
        "sequences": sequences,
        "paragraphs": [{"style": p.style.name, "text": p.text,
                        "runs": [{"text": r.text, "bold": bool(r.bold), "italic": bool(r.italic)}
                                 for r in p.runs]} for p in document.paragraphs],
        "tables": [[[cell.text for cell in row.cells] for row in table.rows]
                   for table in document.tables],
        "landscape": section.orientation == docx.enum.section.WD_ORIENT.LANDSCAPE,
        "pageWidth": round(section.page_width.twips),
        "pageHeight": round(section.page_height.twips),
    }))


main()
