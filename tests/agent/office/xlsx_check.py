"""Reads an Excel file as an independent reader would and prints what it finds as JSON: the
package's entries and openpyxl's view of the sheet."""
import json
import sys
import zipfile

import openpyxl


def main():
    path = sys.argv[1]
    with zipfile.ZipFile(path) as archive:
        entries = [{"name": info.filename, "compress": info.compress_type,
                    "mode": info.external_attr >> 16,
                    "declaration": archive.read(info).startswith(b"<?xml")}
                   for info in archive.infolist()]
    sheet = openpyxl.load_workbook(path).active
    print(json.dumps({
        "entries": entries,
        "title": sheet.title,
        "freeze": sheet.freeze_panes,
        "filter": sheet.auto_filter.ref,
        "widths": {letter: d.width for letter, d in sheet.column_dimensions.items()},
        "heights": {str(row): d.height for row, d in sheet.row_dimensions.items()},
        "rows": [[{"value": c.value, "type": type(c.value).__name__, "bold": bool(c.font.b),
                   "fill": c.fill.fgColor.rgb if c.fill.fill_type == "solid" else None}
                  for c in row] for row in sheet.iter_rows()],
    }))


main()
