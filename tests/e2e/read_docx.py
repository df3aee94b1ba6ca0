"""Prints, as JSON, the layout and the paragraphs of a DOCX file: python3 read_docx.py FILE"""
import json
import sys

import docx

document = docx.Document(sys.argv[1])
section = document.sections[0]
paragraphs = []
for paragraph in document.paragraphs:
    form = paragraph.paragraph_format
    paragraphs.append({
        "text": paragraph.text,
        "runs": [{"text": run.text, "size": run.font.size.pt if run.font.size else None} for run in paragraph.runs],
        "alignment": str(paragraph.alignment) if paragraph.alignment is not None else None,
        "firstLineIndent": form.first_line_indent.twips if form.first_line_indent is not None else None,
        "line": paragraph._p.pPr.spacing.line if paragraph._p.pPr is not None and paragraph._p.pPr.spacing is not None else None,
        "lineRule": paragraph._p.pPr.spacing.lineRule if paragraph._p.pPr is not None and paragraph._p.pPr.spacing is not None else None,
    })
print(json.dumps({
    "sections": len(document.sections),
    "page": [section.page_width.twips, section.page_height.twips],
    "orientation": str(section.orientation),
    "margins": [section.top_margin.twips, section.bottom_margin.twips, section.left_margin.twips, section.right_margin.twips],
    "paragraphs": paragraphs,
}, ensure_ascii=False))
