// Small documents of each previewable kind, written by the tests: a text file, a CSV table, a
// picture, a two-page PDF, a Word document and a workbook (the last two assembled as the ZIP
// containers they are, by Python's zipfile).
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// A PDF whose cross-reference table is computed from the objects it holds.
export function pdfBytes(pages) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>'];
  const kids = pages.map((_, i) => `${4 + i * 2} 0 R`).join(' ');
  objects.push(`<< /Type /Pages /Kids [${kids}] /Count ${pages.length} >>`);
  objects.push('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  pages.forEach((text, i) => {
    const stream = `BT /F1 28 Tf 72 720 Td (${text}) Tj ET 0.18 0.44 0.93 rg 72 600 300 40 re f`;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${5 + i * 2} 0 R >>`);
    objects.push(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`);
  });
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

function zip(file, parts) {
  execFileSync('python3', ['-c', `
import base64, json, sys, zipfile
parts = json.loads(sys.stdin.read())
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in parts.items():
        z.writestr(name, base64.b64decode(data['base64']) if isinstance(data, dict) else data)
`, file], { input: JSON.stringify(parts) });
}

const kXmlHead = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';

export function writeDocx(file, paragraphs) {
  const body = paragraphs
    .map(([style, text]) => `<w:p>${style ? `<w:pPr><w:pStyle w:val="${style}"/></w:pPr>` : ''}<w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`)
    .join('');
  zip(file, {
    '[Content_Types].xml': `${kXmlHead}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/></Types>`,
    '_rels/.rels': `${kXmlHead}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>`,
    'word/_rels/document.xml.rels': `${kXmlHead}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>`,
    'word/styles.xml': `${kXmlHead}<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:rPr><w:b/><w:sz w:val="36"/></w:rPr></w:style></w:styles>`,
    'word/document.xml': `${kXmlHead}<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${body}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr></w:body></w:document>`,
  });
}

export function writeXlsx(file, sheets) {
  const cell = (value, ref) =>
    typeof value === 'number' ? `<c r="${ref}"><v>${value}</v></c>` : `<c r="${ref}" t="inlineStr"><is><t>${value}</t></is></c>`;
  const column = (i) => String.fromCharCode(65 + i);
  const sheetXml = (rows) =>
    `${kXmlHead}<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>${rows
      .map((row, r) => `<row r="${r + 1}">${row.map((v, c) => cell(v, `${column(c)}${r + 1}`)).join('')}</row>`)
      .join('')}</sheetData></worksheet>`;
  const names = Object.keys(sheets);
  const parts = {
    '[Content_Types].xml': `${kXmlHead}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>${names
      .map((_, i) => `<Override PartName="/xl/worksheets/sheet${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>`)
      .join('')}</Types>`,
    '_rels/.rels': `${kXmlHead}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    'xl/workbook.xml': `${kXmlHead}<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>${names
      .map((name, i) => `<sheet name="${name}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`)
      .join('')}</sheets></workbook>`,
    'xl/_rels/workbook.xml.rels': `${kXmlHead}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${names
      .map((_, i) => `<Relationship Id="rId${i + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`)
      .join('')}</Relationships>`,
  };
  names.forEach((name, i) => (parts[`xl/worksheets/sheet${i + 1}.xml`] = sheetXml(sheets[name])));
  zip(file, parts);
}

// An 8×8 PNG in one colour.
const kPng = 'iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGPQz3+LFTEMLQkAZoJiwUAJh3oAAAAASUVORK5CYII=';

/** A 16:9 presentation; each slide is a list of text boxes [x, y, cx, cy (EMU), runs XML] and may hold the PNG. */
export function writePptx(file, slides) {
  const ns = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"';
  const rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  const xfrm = (x, y, cx, cy) => `<a:xfrm><a:off x="${x}" y="${y}"/><a:ext cx="${cx}" cy="${cy}"/></a:xfrm>`;
  const parts = {
    '[Content_Types].xml': `${kXmlHead}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>${slides
      .map((_, i) => `<Override PartName="/ppt/slides/slide${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>`)
      .join('')}</Types>`,
    '_rels/.rels': `${kXmlHead}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${rel}/officeDocument" Target="ppt/presentation.xml"/></Relationships>`,
    'ppt/presentation.xml': `${kXmlHead}<p:presentation ${ns}><p:sldIdLst>${slides.map((_, i) => `<p:sldId id="${256 + i}" r:id="rId${i + 1}"/>`).join('')}</p:sldIdLst><p:sldSz cx="12192000" cy="6858000"/></p:presentation>`,
    'ppt/_rels/presentation.xml.rels': `${kXmlHead}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${slides
      .map((_, i) => `<Relationship Id="rId${i + 1}" Type="${rel}/slide" Target="slides/slide${i + 1}.xml"/>`)
      .join('')}</Relationships>`,
    'ppt/media/image1.png': { base64: kPng },
  };
  slides.forEach(({ boxes, picture }, i) => {
    const shapes = boxes.map(
      ([x, y, cx, cy, runs], n) =>
        `<p:sp><p:nvSpPr><p:cNvPr id="${n + 2}" name="Text ${n + 1}"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr>${xfrm(x, y, cx, cy)}</p:spPr><p:txBody><a:bodyPr/><a:p>${runs}</a:p></p:txBody></p:sp>`,
    );
    if (picture) {
      const [x, y, cx, cy] = picture;
      shapes.push(`<p:pic><p:nvPicPr><p:cNvPr id="20" name="Picture"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rIdImg"/></p:blipFill><p:spPr>${xfrm(x, y, cx, cy)}</p:spPr></p:pic>`);
    }
    parts[`ppt/slides/slide${i + 1}.xml`] = `${kXmlHead}<p:sld ${ns}><p:cSld><p:spTree>${shapes.join('')}</p:spTree></p:cSld></p:sld>`;
    parts[`ppt/slides/_rels/slide${i + 1}.xml.rels`] = `${kXmlHead}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdImg" Type="${rel}/image" Target="../media/image1.png"/></Relationships>`;
  });
  zip(file, parts);
}

/** Writes the workspace and answers the files by kind. */
export function writeWorkspace(dir) {
  mkdirSync(path.join(dir, 'docs'), { recursive: true });
  const files = {
    text: path.join(dir, 'notes.txt'),
    markdown: path.join(dir, 'README.md'),
    html: path.join(dir, 'docs', 'page.html'),
    code: path.join(dir, 'docs', 'report.py'),
    csv: path.join(dir, 'sales.csv'),
    image: path.join(dir, 'chart.png'),
    pdf: path.join(dir, 'docs', 'summary.pdf'),
    docx: path.join(dir, 'docs', 'letter.docx'),
    pptx: path.join(dir, 'docs', 'deck.pptx'),
    xlsx: path.join(dir, 'budget.xlsx'),
  };
  const lines = Array.from({ length: 150 }, (_, i) => `Region ${i + 1}: figures checked.`).join('\n');
  writeFileSync(files.text, `季度总结\n\nRevenue grew in every region.\n第二行：已完成。\n${lines}\n`);
  writeFileSync(files.markdown, '# 项目说明\n\nA **bold** start.\n\n| 区域 | 金额 |\n| --- | --- |\n| 华东 | 1200 |\n\n```python\nprint("hi")\n```\n');
  writeFileSync(files.html, '<!doctype html><html><body><h1 id="top">Report page</h1><p><a href="#end">to the end</a> <a href="mailto:a@b.c">mail</a></p><p id="end">End.</p></body></html>');
  writeFileSync(files.code, 'def total(rows):\n    """Sum the amounts."""\n    return sum(r["amount"] for r in rows)  # 合计\n');
  writeFileSync(files.csv, 'region,quarter,amount\n华东,Q1,1200\n华南,Q1,980\nNorth,Q2,1430\n');
  writeFileSync(files.image, Buffer.from(kPng, 'base64'));
  writeFileSync(files.pdf, pdfBytes(['Quarterly summary', 'Second page']));
  writeDocx(files.docx, [['Heading1', 'Quarterly letter'], ['', 'Dear team, the numbers are in.'], ['', '季度数据已经更新。']]);
  writePptx(files.pptx, [
    {
      boxes: [
        [838200, 1709738, 10515600, 1325563, '<a:r><a:rPr b="1" sz="4400"><a:solidFill><a:srgbClr val="1F4E79"/></a:solidFill></a:rPr><a:t>Quarterly review</a:t></a:r>'],
        [838200, 3602038, 10515600, 1500187, '<a:r><a:rPr sz="2400" i="1"/><a:t>季度回顾 &lt;script&gt;alert(1)&lt;/script&gt;</a:t></a:r>'],
      ],
    },
    { boxes: [[838200, 365125, 10515600, 1325563, '<a:r><a:rPr sz="3200"/><a:t>Second slide</a:t></a:r>']], picture: [838200, 2000000, 3000000, 3000000] },
  ]);
  writeXlsx(files.xlsx, { Budget: [['item', 'cost'], ['laptops', 12000], ['desks', 3400]], Notes: [['owner'], ['finance']] });
  return files;
}
