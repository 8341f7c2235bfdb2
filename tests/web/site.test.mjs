// The site root as files: what the desktop program's scheme and content
// policy need of every page, and the staged root that the build packs.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { JSDOM } from 'jsdom';
import { SOURCE_DIR } from './page.mjs';

const WEB = path.join(SOURCE_DIR, 'web');

function filesUnder(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else out.push(path.relative(root, full).split(path.sep).join('/'));
    }
  };
  walk(root);
  return out.sort();
}

const siteFiles = filesUnder(WEB).filter((f) => f !== 'CMakeLists.txt');
const pages = siteFiles.filter((f) => f.endsWith('.html'));

describe('site files', () => {
  test('the home page and the pages it links to are there', () => {
    for (const f of ['index.html', 'shared/language-ui.js', 'shared/account.js', 'shared/site.css',
      'favicon.ico', 'manifest.webmanifest', 'robots.txt', 'sitemap.xml']) {
      assert.ok(siteFiles.includes(f), f);
    }
    assert.ok(pages.length >= 3);
  });

  test('nothing vendored or generated is kept in web/', () => {
    assert.ok(!siteFiles.some((f) => f.includes('vendor/') || f.includes('node_modules')), siteFiles.join(' '));
  });

  for (const name of pages) {
    test(`${name}: Simplified, UTF-8, language layer in the head, nothing inline`, () => {
      const html = fs.readFileSync(path.join(WEB, name), 'utf8');
      assert.match(html, /^<!doctype html>\n<html lang="zh-Hans">/i);
      assert.ok(html.includes('</head>'), 'the statistics element goes before </head>');
      const { document } = new JSDOM(html).window;
      assert.equal(document.documentElement.getAttribute('lang'), 'zh-Hans');
      assert.equal(document.querySelector('meta[charset]')?.getAttribute('charset').toLowerCase(), 'utf-8');
      assert.ok(document.title.length > 0);

      const scripts = [...document.querySelectorAll('script')];
      for (const s of scripts) {
        assert.ok(s.hasAttribute('src') && s.textContent.trim() === '', 'script-src \'self\' runs no inline script');
        assert.equal(s.getAttribute('type'), 'module');
      }
      assert.ok(scripts.some((s) => s.getAttribute('src') === '/shared/language-ui.js' && s.parentElement === document.head),
        'every page loads the language layer in its head');
      assert.equal(document.querySelectorAll('style').length, 0);
      for (const e of document.querySelectorAll('*')) {
        for (const a of e.attributes) assert.ok(!/^on/i.test(a.name), `inline handler ${a.name} on <${e.tagName}>`);
      }
      for (const a of document.querySelectorAll('a[href], link[href], script[src]')) {
        const ref = a.getAttribute('href') ?? a.getAttribute('src');
        if (/^[a-z]+:/i.test(ref)) {
          assert.fail(`${ref}: pages link only inside the site`);
        }
        const target = new URL(ref, `https://site.test/${name}`).pathname.replace(/^\//, '') || 'index.html';
        assert.ok(siteFiles.includes(target), `${ref} leads to a file of the site`);
      }
    });
  }

  test('the site map opens with an XML declaration and lists real pages', () => {
    const xml = fs.readFileSync(path.join(WEB, 'sitemap.xml'), 'utf8');
    assert.ok(xml.startsWith('<?xml'));
    for (const [, loc] of xml.matchAll(/<loc>https:\/\/[^/]+\/([^<]*)<\/loc>/g)) {
      const file = loc === '' ? 'index.html' : `${loc}.html`;
      assert.ok(siteFiles.includes(file), loc);
    }
  });

  test('the manifest is JSON with the site colours', () => {
    const manifest = JSON.parse(fs.readFileSync(path.join(WEB, 'manifest.webmanifest'), 'utf8'));
    assert.equal(manifest.background_color, '#F8EEDE');
    assert.equal(manifest.theme_color, '#CD3338');
    assert.equal(manifest.start_url, '/');
  });

  test('the style sheet carries the brand tokens', () => {
    const css = fs.readFileSync(path.join(WEB, 'shared', 'site.css'), 'utf8');
    assert.match(css, /--brand-zhu:\s*#CD3338/i);
    assert.match(css, /--paper:\s*#F8EEDE/i);
  });

  test('the icon is a Windows icon file', () => {
    const ico = fs.readFileSync(path.join(WEB, 'favicon.ico'));
    assert.deepEqual([...ico.subarray(0, 4)], [0, 0, 1, 0]);
  });
});

describe('staged site root', { skip: !process.env.TOVAREN_SITE_ROOT && 'TOVAREN_SITE_ROOT not set (run through ctest after a build)' }, () => {
  const staged = process.env.TOVAREN_SITE_ROOT;

  test('holds every site file as it is, the dictionary, and nothing else', () => {
    assert.ok(fs.existsSync(staged), `${staged} missing: build the target tovaren_site_root first`);
    const vendor = {
      'shared/vendor/opencc/cn2t.js': path.join(SOURCE_DIR, 'node_modules/opencc-js/dist/esm/cn2t.js'),
      'shared/vendor/opencc/LICENSE': path.join(SOURCE_DIR, 'node_modules/opencc-js/LICENSE'),
      'shared/vendor/opencc/THIRD_PARTY_LICENSES.md': path.join(SOURCE_DIR, 'node_modules/opencc-js/THIRD_PARTY_LICENSES.md'),
    };
    assert.deepEqual(filesUnder(staged), [...siteFiles, ...Object.keys(vendor)].sort(),
      'out of date? build the target tovaren_site_root');
    for (const f of siteFiles) {
      assert.ok(fs.readFileSync(path.join(staged, f)).equals(fs.readFileSync(path.join(WEB, f))), f);
    }
    for (const [f, from] of Object.entries(vendor)) {
      assert.ok(fs.readFileSync(path.join(staged, f)).equals(fs.readFileSync(from)), f);
    }
  });
});
