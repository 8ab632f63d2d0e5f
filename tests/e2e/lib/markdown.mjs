// A Markdown text with each styled construct, the inert bad input, and what the shared Markdown view
// must make of it, read from the rendered page.
import assert from 'node:assert/strict';

export const styledMarkdown = [
  '# Резюме',
  '## Опыт',
  '### Проекты',
  '**5 лет** в backend',
  '',
  '| Навык | Уровень |',
  '|---|---|',
  `| Go | ${'senior'.repeat(60)} |`,
  '',
  '```',
  `go build ./... ${'-tags '.repeat(80)}`,
  '```',
  '',
  '> цитата',
  '',
  '<img src=x onerror="window.__markdownRan=1"><script>window.__markdownRan=1</script>',
  '',
  '[ссылка](javascript:window.__markdownRan=1)',
].join('\n');

// Reads the computed styles under `root` and checks them against the look the view promises.
export async function assertMarkdownStyled(page, root) {
  const box = page.locator(root);
  await box.locator('table').waitFor();
  const seen = await box.evaluate((el) => {
    const css = (sel, ...props) => {
      const node = el.querySelector(sel);
      const s = getComputedStyle(node);
      return Object.fromEntries(props.map((p) => [p, s[p]]));
    };
    const scroller = (sel) => {
      const node = el.querySelector(sel);
      return { overflowX: getComputedStyle(node).overflowX, wider: node.scrollWidth > node.clientWidth };
    };
    return {
      headings: ['h1', 'h2', 'h3'].map((h) => parseFloat(getComputedStyle(el.querySelector(h)).fontSize)),
      bold: el.querySelector('strong')?.textContent,
      tableBox: scroller('.markdown-scroll'),
      cell: css('td', 'borderTopStyle', 'borderTopWidth'),
      header: css('th', 'fontWeight', 'backgroundColor', 'borderTopStyle'),
      body: getComputedStyle(el).backgroundColor,
      pre: scroller('pre'),
      quote: css('blockquote', 'fontStyle', 'borderLeftStyle', 'color'),
      text: getComputedStyle(el).color,
      links: [...el.querySelectorAll('a')].length,
      html: el.querySelectorAll('img, script').length,
      rawShown: el.textContent.includes('<script>'),
    };
  });
  assert.ok(seen.headings[0] > seen.headings[1] && seen.headings[1] > seen.headings[2], `headings ${seen.headings}`);
  assert.equal(seen.bold, '5 лет');
  assert.deepEqual(seen.tableBox, { overflowX: 'auto', wider: true });
  assert.equal(seen.cell.borderTopStyle, 'solid');
  assert.notEqual(seen.cell.borderTopWidth, '0px');
  assert.ok(Number(seen.header.fontWeight) >= 700, `header weight ${seen.header.fontWeight}`);
  assert.notEqual(seen.header.backgroundColor, 'rgba(0, 0, 0, 0)');
  assert.equal(seen.header.borderTopStyle, 'solid');
  assert.deepEqual(seen.pre, { overflowX: 'auto', wider: true });
  assert.equal(seen.quote.fontStyle, 'italic');
  assert.equal(seen.quote.borderLeftStyle, 'solid');
  assert.notEqual(seen.quote.color, seen.text);
  // Raw HTML is text, the javascript: link is no link, and nothing of it ran.
  assert.equal(seen.html, 0);
  assert.ok(seen.rawShown);
  assert.equal(seen.links, 0);
  await box.getByText('ссылка').click();
  assert.equal(await page.evaluate(() => window.__markdownRan ?? null), null);
}

// 10,000 headings and a table of about 1 MB (within the core's million characters): the view shows them
// and the page still answers.
export const heavyMarkdown = [
  Array.from({ length: 10_000 }, (_, i) => `## Раздел ${i}`).join('\n'),
  '',
  '| a | b |',
  '|---|---|',
  Array.from({ length: 22_000 }, (_, i) => `| ячейка ${i} | значение ${i} |`).join('\n'),
].join('\n');

export async function assertHeavyShown(page, root) {
  const box = page.locator(root);
  await box.locator('h2').nth(9_999).waitFor({ state: 'attached', timeout: 120_000 });
  await box.locator('tr').nth(22_000).waitFor({ state: 'attached', timeout: 120_000 });
  assert.equal(await page.evaluate(() => 6 * 7), 42);
}
