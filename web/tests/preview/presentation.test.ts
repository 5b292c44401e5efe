// Presentations turned into static HTML: slide order and size, shape placement, run styles,
// layout positions of placeholders, pictures, escaping of hostile text and unreadable files.
import JSZip from 'jszip';
import { describe, expect, it } from 'vitest';
import { rasterType, renderPresentation } from '../../src/preview/presentation';

const kNs =
  'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" ' +
  'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" ' +
  'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"';
const kRelNs = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"';
const kRelType = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const kPng = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);

const xfrm = (x: number, y: number, cx: number, cy: number) =>
  `<a:xfrm><a:off x="${x}" y="${y}"/><a:ext cx="${cx}" cy="${cy}"/></a:xfrm>`;
const textShape = (body: string, pos = xfrm(914400, 1828800, 2857500, 952500), ph = '') =>
  `<p:sp><p:nvSpPr><p:cNvPr id="2" name="t"/><p:cNvSpPr/><p:nvPr>${ph}</p:nvPr></p:nvSpPr>` +
  `<p:spPr>${pos}</p:spPr><p:txBody><a:bodyPr/>${body}</p:txBody></p:sp>`;
const pictureShape = (rid: string) =>
  `<p:pic><p:nvPicPr><p:cNvPr id="3" name="p"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>` +
  `<p:blipFill><a:blip r:embed="${rid}"/></p:blipFill><p:spPr>${xfrm(0, 95250, 190500, 285750)}</p:spPr></p:pic>`;
const slide = (shapes: string) => `<p:sld ${kNs}><p:cSld><p:spTree>${shapes}</p:spTree></p:cSld></p:sld>`;
const rels = (entries: [string, string, string][]) =>
  `<Relationships ${kRelNs}>${entries.map(([id, type, target]) => `<Relationship Id="${id}" Type="${kRelType}/${type}" Target="${target}"/>`).join('')}</Relationships>`;

interface Deck {
  slides: string[];
  order?: number[];
  size?: string;
  files?: Record<string, string | Uint8Array>;
}

/** A .pptx holding the given slides (slide N at ppt/slides/slideN.xml), listed in `order`. */
async function deck({ slides, order, size = '<p:sldSz cx="9144000" cy="5143500"/>', files = {} }: Deck): Promise<Uint8Array> {
  const zip = new JSZip();
  const ids = (order ?? slides.map((_, i) => i + 1)).map((n) => `<p:sldId id="${255 + n}" r:id="rId${n}"/>`).join('');
  zip.file('ppt/presentation.xml', `<p:presentation ${kNs}><p:sldIdLst>${ids}</p:sldIdLst>${size}</p:presentation>`);
  zip.file('ppt/_rels/presentation.xml.rels', rels(slides.map((_, i) => [`rId${i + 1}`, 'slide', `slides/slide${i + 1}.xml`])));
  slides.forEach((s, i) => zip.file(`ppt/slides/slide${i + 1}.xml`, s));
  for (const [name, data] of Object.entries(files)) zip.file(name, data);
  return zip.generateAsync({ type: 'uint8array' });
}

async function rendered(d: Deck) {
  const result = await renderPresentation(await deck(d));
  return { width: result.width, doc: new DOMParser().parseFromString(result.html, 'text/html') };
}

describe('presentation rendering', () => {
  it('sizes slides, keeps the listed order and places text boxes in pixels', async () => {
    const { width, doc } = await rendered({
      slides: [slide(textShape('<a:p><a:r><a:t>first</a:t></a:r></a:p>')), slide(textShape('<a:p><a:r><a:t>second</a:t></a:r></a:p>'))],
      order: [2, 1],
    });
    expect(width).toBe(960);
    const slides = Array.from(doc.querySelectorAll<HTMLElement>('.pptx-slide'));
    expect(slides.map((s) => s.textContent)).toEqual(['second', 'first']);
    expect(slides[0].getAttribute('style')).toBe('width:960px;height:540px');
    expect(slides[0].querySelector('.pptx-text')?.getAttribute('style')).toBe('left:96px;top:192px;width:300px;height:100px');
  });

  it('gives runs their bold, italic, size and colour and keeps paragraphs and alignment', async () => {
    const body =
      '<a:p><a:pPr algn="ctr"/><a:r><a:rPr b="1" i="1" sz="2400"><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:rPr><a:t>Big</a:t></a:r>' +
      '<a:r><a:t> plain</a:t></a:r></a:p><a:p><a:r><a:rPr sz="1200"><a:solidFill><a:srgbClr val="red;x:1"/></a:solidFill></a:rPr><a:t>two</a:t></a:r></a:p>';
    const { doc } = await rendered({ slides: [slide(textShape(body))] });
    const paragraphs = doc.querySelectorAll('.pptx-text p');
    expect(paragraphs).toHaveLength(2);
    expect(paragraphs[0].getAttribute('style')).toBe('text-align:center');
    const spans = Array.from(doc.querySelectorAll('.pptx-text span')).map((s) => [s.textContent, s.getAttribute('style')]);
    expect(spans).toEqual([
      ['Big', 'font-weight:bold;font-style:italic;font-size:24pt;color:#FF0000'],
      [' plain', null],
      ['two', 'font-size:12pt'],
    ]);
  });

  it('places a placeholder without its own position where the slide layout puts it', async () => {
    const layout = `<p:sldLayout ${kNs}><p:cSld><p:spTree>${textShape('', xfrm(476250, 190500, 8191500, 952500), '<p:ph type="title"/>')}</p:spTree></p:cSld></p:sldLayout>`;
    const { doc } = await rendered({
      slides: [slide(textShape('<a:p><a:r><a:t>Title</a:t></a:r></a:p>', '', '<p:ph type="title"/>'))],
      files: {
        'ppt/slides/_rels/slide1.xml.rels': rels([['rId1', 'slideLayout', '../slideLayouts/slideLayout1.xml']]),
        'ppt/slideLayouts/slideLayout1.xml': layout,
      },
    });
    expect(doc.querySelector('.pptx-text')?.getAttribute('style')).toBe('left:50px;top:20px;width:860px;height:100px');
  });

  it('embeds raster pictures as data URLs and leaves out anything else', async () => {
    const svg = new TextEncoder().encode('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>');
    const { doc } = await rendered({
      slides: [slide(pictureShape('rId2') + pictureShape('rId3') + pictureShape('rId4'))],
      files: {
        'ppt/slides/_rels/slide1.xml.rels': rels([
          ['rId2', 'image', '../media/image1.png'],
          ['rId3', 'image', '../media/image2.png'],
          ['rId4', 'image', '../media/missing.png'],
        ]),
        'ppt/media/image1.png': kPng,
        'ppt/media/image2.png': svg,
      },
    });
    const images = doc.querySelectorAll('img');
    expect(images).toHaveLength(1);
    expect(images[0].getAttribute('src')).toBe(`data:image/png;base64,${btoa(String.fromCharCode(...kPng))}`);
    expect(images[0].getAttribute('style')).toBe('left:0px;top:10px;width:20px;height:30px');
  });

  it('shows hostile text as text', async () => {
    const hostile = '<script>alert(1)</script>"><img src=x onerror=alert(2)>&amp;\'';
    const escaped = hostile.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    const { doc } = await rendered({ slides: [slide(textShape(`<a:p><a:r><a:t>${escaped}</a:t></a:r></a:p>`))] });
    expect(doc.querySelectorAll('script, img')).toHaveLength(0);
    expect(doc.querySelector('.pptx-text')?.textContent).toBe(hostile);
  });

  it.each([
    ['bytes that are no zip', async () => new TextEncoder().encode('not a zip at all')],
    ['a zip without a presentation', async () => new JSZip().file('word/document.xml', '<w/>').generateAsync({ type: 'uint8array' })],
    ['a malformed slide', () => deck({ slides: ['<p:sld><unclosed'] })],
    ['a slide listed but missing', async () => {
      const zip = await JSZip.loadAsync(await deck({ slides: [slide('')] }));
      zip.remove('ppt/slides/slide1.xml');
      return zip.generateAsync({ type: 'uint8array' });
    }],
  ])('refuses %s', async (_, make) => {
    await expect(renderPresentation(await make())).rejects.toThrow();
  });
});

describe('picture type by content', () => {
  const cases: [string, number[], string | null][] = [
    ['png', [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'image/png'],
    ['jpeg', [0xff, 0xd8, 0xff, 0xe0], 'image/jpeg'],
    ['gif', [0x47, 0x49, 0x46, 0x38, 0x39, 0x61], 'image/gif'],
    ['bmp', [0x42, 0x4d, 0, 0], 'image/bmp'],
    ['webp', [0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50], 'image/webp'],
    ['riff that is not webp', [0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x41, 0x56, 0x45], null],
    ['svg', [...new TextEncoder().encode('<svg')], null],
    ['empty', [], null],
  ];
  it.each(cases)('%s', (_, bytes, type) => expect(rasterType(new Uint8Array(bytes))).toBe(type));
});
