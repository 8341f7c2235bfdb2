// A browser-like page for the site's modules: a jsdom window, the site root
// the modules are loaded from, and a fresh copy of a module per test.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { JSDOM } from 'jsdom';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = path.resolve(here, '..', '..');
const OPENCC = path.join(SOURCE_DIR, 'node_modules', 'opencc-js', 'dist', 'esm', 'cn2t.js');

function stage(withDictionary) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovaren-site-'));
  fs.cpSync(path.join(SOURCE_DIR, 'web'), root, { recursive: true });
  if (withDictionary) {
    fs.mkdirSync(path.join(root, 'shared', 'vendor', 'opencc'), { recursive: true });
    fs.copyFileSync(OPENCC, path.join(root, 'shared', 'vendor', 'opencc', 'cn2t.js'));
  }
  process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
  return root;
}

let staged = null;
let bare = null;

/**
 * The site root as the build stages it, made from the sources (web/ and the
 * dictionary in node_modules), so that tests see the code as it is now.
 */
export function siteRoot() {
  return (staged ??= stage(true));
}

/** A site root whose dictionary is missing, so loading it fails as a broken install would. */
export function siteRootWithoutDictionary() {
  return (bare ??= stage(false));
}

let fresh = 0;

/** Imports a module of the site root anew, so that its top level runs again. */
export function importFresh(root, file) {
  return import(`${pathToFileURL(path.join(root, file)).href}?copy=${++fresh}`);
}

export const ORIGIN = 'https://app.tovaren.test';

export function makePage(body, { url = `${ORIGIN}/`, head = '', lang = 'zh-Hans', stored } = {}) {
  const dom = new JSDOM(
    `<!doctype html><html${lang === null ? '' : ` lang="${lang}"`}><head><meta charset="utf-8"><title>衡枢 · 紫微斗数</title>${head}</head><body>${body}</body></html>`,
    { url, pretendToBeVisual: true, runScripts: 'outside-only' },
  );
  if (stored !== undefined) dom.window.localStorage.setItem('shared.language.v1', stored);
  return dom;
}

/** Every shared:language event of the document, with what the page showed at that moment. */
export function recordLanguageEvents(window, probe = () => ({})) {
  const seen = [];
  window.document.addEventListener('shared:language', (event) => {
    seen.push({
      event,
      detail: event.detail,
      lang: window.document.documentElement.getAttribute('lang'),
      ...probe(),
    });
  });
  return seen;
}

export function nextEvent(window, name) {
  return new Promise((resolve) => window.document.addEventListener(name, resolve, { once: true }));
}

export function domContentLoaded(window) {
  if (window.document.readyState !== 'loading') return Promise.resolve();
  return new Promise((resolve) => window.document.addEventListener('DOMContentLoaded', resolve, { once: true }));
}

export const settle = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}
