// Display language of the site. Every text is written in Simplified Chinese;
// Traditional is a display conversion with OpenCC's Simplified → Taiwan
// dictionary, loaded only when somebody asks for it. Going back to Simplified
// restores the text as it was written rather than converting back, because
// Traditional → Simplified is not the exact inverse.
//
// Whoever watches the page language (the desktop shell among them) listens
// for `shared:language` on the document and reads `lang` on the root element.

export const LANGUAGE_KEY = 'shared.language.v1';
export const SIMPLIFIED = 'zh-Hans';
export const TRADITIONAL = 'zh-Hant';
export const LANGUAGE_EVENT = 'shared:language';

const DICTIONARY_URL = new URL('./vendor/opencc/cn2t.js', import.meta.url).href;
const CONVERTED_ATTRIBUTES = ['title', 'placeholder', 'aria-label', 'alt'];
const UNCONVERTED_TAGS = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'TEMPLATE', 'NOSCRIPT']);
const HAN = /\p{Script=Han}/u;

const TEXT_NODE = 3;
const ELEMENT_NODE = 1;

async function loadOpenccConverter() {
  const opencc = await import(DICTIONARY_URL);
  return opencc.Converter({ from: 'cn', to: 'tw' });
}

function readStoredLanguage(win) {
  try {
    return win.localStorage.getItem(LANGUAGE_KEY) === TRADITIONAL ? TRADITIONAL : SIMPLIFIED;
  } catch {
    return SIMPLIFIED;
  }
}

function storeLanguage(win, language) {
  try {
    win.localStorage.setItem(LANGUAGE_KEY, language);
  } catch {
    // Private modes and full storage: the choice then lasts for this page only.
  }
}

// Keeps every converted text and attribute next to the text it was written
// with, so that the way back to Simplified is exact and so that text the page
// writes later, while Traditional is shown, is converted too.
class PageConversion {
  constructor(doc, convert) {
    this.doc = doc;
    this.convert = convert;
    this.texts = new WeakMap();      // Text → { written, shown }
    this.attributes = new WeakMap(); // Element → Map(name → { written, shown })
    this.observer = null;
  }

  static skips(element) {
    for (let e = element; e; e = e.parentElement) {
      if (UNCONVERTED_TAGS.has(e.tagName) || e.getAttribute('translate') === 'no') return true;
    }
    return false;
  }

  convertText(node) {
    const now = node.data;
    const known = this.texts.get(node);
    if (known && known.shown === now) return;
    if (!HAN.test(now)) {
      this.texts.delete(node);
      return;
    }
    const shown = this.convert(now);
    this.texts.set(node, { written: now, shown });
    if (shown !== now) node.data = shown;
  }

  convertAttribute(element, name) {
    const now = element.getAttribute(name);
    let known = this.attributes.get(element);
    const entry = known && known.get(name);
    if (entry && entry.shown === now) return;
    if (now === null || !HAN.test(now)) {
      if (known) known.delete(name);
      return;
    }
    const shown = this.convert(now);
    if (!known) this.attributes.set(element, (known = new Map()));
    known.set(name, { written: now, shown });
    if (shown !== now) element.setAttribute(name, shown);
  }

  convertTree(node) {
    if (node.nodeType === TEXT_NODE) {
      if (!PageConversion.skips(node.parentElement)) this.convertText(node);
      return;
    }
    if (node.nodeType !== ELEMENT_NODE || PageConversion.skips(node)) return;
    const walk = (element) => {
      for (const name of CONVERTED_ATTRIBUTES) {
        if (element.hasAttribute(name)) this.convertAttribute(element, name);
      }
      for (const child of element.childNodes) {
        if (child.nodeType === TEXT_NODE) this.convertText(child);
        else if (child.nodeType === ELEMENT_NODE && !UNCONVERTED_TAGS.has(child.tagName)
                 && child.getAttribute('translate') !== 'no') walk(child);
      }
    };
    walk(node);
  }

  restoreTree(root) {
    const walk = (element) => {
      const known = this.attributes.get(element);
      if (known) {
        for (const [name, { written, shown }] of known) {
          if (element.getAttribute(name) === shown) element.setAttribute(name, written);
        }
        this.attributes.delete(element);
      }
      for (const child of element.childNodes) {
        if (child.nodeType === TEXT_NODE) {
          const text = this.texts.get(child);
          if (text) {
            if (child.data === text.shown) child.data = text.written;
            this.texts.delete(child);
          }
        } else if (child.nodeType === ELEMENT_NODE) {
          walk(child);
        }
      }
    };
    walk(root);
  }

  show() {
    const root = this.doc.documentElement;
    this.convertTree(root);
    if (this.observer) return;
    const Observer = this.doc.defaultView.MutationObserver;
    this.observer = new Observer((records) => {
      for (const r of records) {
        if (r.type === 'childList') {
          for (const added of r.addedNodes) this.convertTree(added);
        } else if (r.type === 'characterData') {
          if (!PageConversion.skips(r.target.parentElement)) this.convertText(r.target);
        } else if (r.type === 'attributes' && !PageConversion.skips(r.target)) {
          this.convertAttribute(r.target, r.attributeName);
        }
      }
    });
    this.observer.observe(root, {
      childList: true,
      subtree: true,
      characterData: true,
      attributes: true,
      attributeFilter: CONVERTED_ATTRIBUTES,
    });
  }

  hide() {
    if (this.observer) {
      // Conversions queued but not yet delivered would otherwise land after
      // the restore and put Traditional text back.
      this.observer.takeRecords();
      this.observer.disconnect();
      this.observer = null;
    }
    this.restoreTree(this.doc.documentElement);
  }
}

const BUTTON_TEXT = {
  [SIMPLIFIED]: { simplified: '简', traditional: '繁', label: '切换到繁体中文' },
  [TRADITIONAL]: { simplified: '簡', traditional: '繁', label: '切換到簡體中文' },
};

function makeButton(doc) {
  const button = doc.createElement('button');
  button.type = 'button';
  button.className = 'language-switch';
  // The button speaks both scripts itself; the page conversion leaves it be.
  button.setAttribute('translate', 'no');
  const simplified = doc.createElement('span');
  const slash = doc.createElement('span');
  const traditional = doc.createElement('span');
  simplified.className = 'language-switch__option';
  traditional.className = 'language-switch__option';
  slash.className = 'language-switch__slash';
  slash.setAttribute('aria-hidden', 'true');
  slash.textContent = '/';
  button.append(simplified, slash, traditional);
  return { button, simplified, traditional };
}

function paintButton(parts, language) {
  const text = BUTTON_TEXT[language];
  parts.simplified.textContent = text.simplified;
  parts.traditional.textContent = text.traditional;
  parts.simplified.classList.toggle('is-active', language === SIMPLIFIED);
  parts.traditional.classList.toggle('is-active', language === TRADITIONAL);
  parts.button.setAttribute('aria-label', text.label);
  parts.button.title = text.label;
}

const mounted = new WeakMap();

/**
 * Mounts the language layer on a page (once per document; later calls return
 * the first mount). Options exist for tests: `window` (default: the page's),
 * `loadConverter` (default: OpenCC's Simplified → Taiwan dictionary).
 */
export function mountLanguage({ window: win = globalThis.window, loadConverter = loadOpenccConverter } = {}) {
  const doc = win.document;
  if (mounted.has(doc)) return mounted.get(doc);

  const root = doc.documentElement;
  let shown = SIMPLIFIED;
  let ticket = 0;
  let converter = null; // a promise, kept once it has succeeded
  let conversion = null;
  let parts = null;

  const ready = new Promise((resolve) => {
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', () => resolve(), { once: true });
    else resolve();
  });

  const dictionary = () => {
    if (!converter) {
      converter = Promise.resolve().then(loadConverter);
      converter.catch(() => { converter = null; });
    }
    return converter;
  };

  const placeButton = () => {
    parts = makeButton(doc);
    parts.button.addEventListener('click', () => {
      switchTo(shown === SIMPLIFIED ? TRADITIONAL : SIMPLIFIED, { store: true });
    });
    paintButton(parts, shown);
    const slot = doc.querySelector('[data-language-slot]');
    if (slot) slot.append(parts.button);
    else {
      parts.button.classList.add('language-switch--floating');
      doc.body.append(parts.button);
    }
  };

  // lang first, then the page, then the event: whoever hears the event finds
  // the page already in that language.
  const apply = (language, store) => {
    if (store) storeLanguage(win, language);
    root.setAttribute('lang', language);
    if (language === TRADITIONAL) conversion.show();
    else if (conversion) conversion.hide();
    shown = language;
    if (parts) paintButton(parts, language);
    doc.dispatchEvent(new win.CustomEvent(LANGUAGE_EVENT, {
      bubbles: false,
      detail: { language },
    }));
  };

  const switchTo = (language, { store }) => {
    const mine = ++ticket;
    if (language === SIMPLIFIED) {
      apply(SIMPLIFIED, store);
      return Promise.resolve(true);
    }
    return Promise.all([dictionary(), ready]).then(([convert]) => {
      if (mine !== ticket) return false;
      if (!conversion) conversion = new PageConversion(doc, convert);
      apply(TRADITIONAL, store);
      return true;
    }, () => {
      // Without the dictionary the page stays Simplified and nobody is told
      // of a switch; the button says what went wrong.
      if (mine === ticket && parts) parts.button.title = '繁体字库没有载入，请稍后再试。';
      return false;
    });
  };

  win.addEventListener('storage', (event) => {
    if (event.key !== LANGUAGE_KEY && event.key !== null) return;
    const language = event.key !== null && event.newValue === TRADITIONAL ? TRADITIONAL : SIMPLIFIED;
    switchTo(language, { store: false });
  });

  const wanted = readStoredLanguage(win);
  // A page is delivered in Simplified and says so until Traditional is on screen.
  root.setAttribute('lang', SIMPLIFIED);
  const start = () => {
    placeButton();
    if (wanted === SIMPLIFIED && ticket === 0) apply(SIMPLIFIED, false);
  };
  // A module script runs once the document is parsed, so this is normally
  // done at once, before DOMContentLoaded.
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
  if (wanted === TRADITIONAL) switchTo(TRADITIONAL, { store: false });

  const layer = {
    get language() { return shown; },
    switchTo: (language) => switchTo(language === TRADITIONAL ? TRADITIONAL : SIMPLIFIED, { store: true }),
  };
  mounted.set(doc, layer);
  return layer;
}

if (typeof document !== 'undefined' && typeof window !== 'undefined' && window.document === document) {
  mountLanguage();
}
