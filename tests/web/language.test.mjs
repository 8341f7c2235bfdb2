import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM, ResourceLoader } from 'jsdom';
import {
  ORIGIN, siteRoot, siteRootWithoutDictionary, importFresh, makePage, recordLanguageEvents,
  nextEvent, domContentLoaded, settle, deferred,
} from './page.mjs';

const PAGE = `
  <header><div data-language-slot></div></header>
  <main>
    <h1 title="简体标题">衡枢</h1>
    <p id="intro">紫微斗数与奇门遁甲，干支历与周易。</p>
    <input id="q" placeholder="搜索卦名" aria-label="搜索周易">
    <img id="pic" alt="铜钱" src="data:,">
    <p id="latin">Tovaren 0.1.13</p>
    <textarea id="note">用户写的简体笔记</textarea>
    <p translate="no" id="kept">这里不转换</p>
  </main>`;

async function loadLayer(root = siteRoot()) {
  return importFresh(root, 'shared/language-ui.js');
}

async function mounted(options = {}) {
  const dom = makePage(PAGE, options);
  await domContentLoaded(dom.window);
  const seen = recordLanguageEvents(dom.window, () => ({
    intro: dom.window.document.getElementById('intro').textContent,
  }));
  const { mountLanguage } = await loadLayer(options.root);
  const layer = mountLanguage({ window: dom.window, ...(options.loadConverter ? { loadConverter: options.loadConverter } : {}) });
  return { dom, doc: dom.window.document, seen, layer };
}

const click = (doc) => doc.querySelector('.language-switch').click();

function assertExactEvent(record, language) {
  assert.equal(record.event.constructor.name, 'CustomEvent');
  assert.equal(record.event.bubbles, false);
  assert.deepEqual(Object.keys(record.detail), ['language']);
  assert.equal(record.detail.language, language);
  assert.equal(record.lang, language, 'lang holds the language when the event is heard');
}

describe('language layer', () => {
  test('mounting in Simplified raises one zh-Hans event and places the button', async () => {
    const { doc, seen } = await mounted();
    assert.equal(seen.length, 1);
    assertExactEvent(seen[0], 'zh-Hans');
    assert.equal(doc.documentElement.lang, 'zh-Hans');
    const button = doc.querySelector('[data-language-slot] .language-switch');
    assert.ok(button, 'button sits in the page header');
    assert.equal(button.textContent, '简/繁');
  });

  test('a click shows Traditional with the OpenCC dictionary and a second click restores the written text', async () => {
    const { dom, doc, seen } = await mounted();
    const written = doc.body.innerHTML;
    const writtenTitle = doc.title;

    click(doc);
    await nextEvent(dom.window, 'shared:language');
    assert.equal(seen.length, 2);
    assertExactEvent(seen[1], 'zh-Hant');
    assert.equal(seen[1].intro, '紫微斗數與奇門遁甲，干支歷與周易。', 'page converted before the event');
    assert.equal(doc.getElementById('intro').textContent, '紫微斗數與奇門遁甲，干支歷與周易。');
    assert.equal(doc.title, '衡樞 · 紫微斗數');
    assert.equal(doc.querySelector('h1').getAttribute('title'), '簡體標題');
    assert.equal(doc.getElementById('q').getAttribute('placeholder'), '搜索卦名');
    assert.equal(doc.getElementById('q').getAttribute('aria-label'), '搜索周易');
    assert.equal(doc.getElementById('pic').getAttribute('alt'), '銅錢');
    assert.equal(doc.getElementById('note').value, '用户写的简体笔记', 'what the user typed is left alone');
    assert.equal(doc.getElementById('kept').textContent, '这里不转换');
    assert.equal(doc.querySelector('.language-switch').textContent, '簡/繁');
    assert.equal(dom.window.localStorage.getItem('shared.language.v1'), 'zh-Hant');

    // Text that the page writes while Traditional shows is converted too.
    const added = doc.createElement('p');
    added.textContent = '已绑定 Google，此后可用 Google 直接登录。';
    doc.querySelector('main').append(added);
    doc.getElementById('latin').firstChild.data = '后来的发展';
    await settle();
    assert.equal(added.textContent, '已綁定 Google，此後可用 Google 直接登錄。');
    assert.equal(doc.getElementById('latin').textContent, '後來的發展');

    click(doc);
    await settle();
    assert.equal(seen.length, 3);
    assertExactEvent(seen[2], 'zh-Hans');
    assert.equal(added.textContent, '已绑定 Google，此后可用 Google 直接登录。');
    assert.equal(doc.getElementById('latin').textContent, '后来的发展');
    added.remove();
    doc.getElementById('latin').firstChild.data = 'Tovaren 0.1.13';
    assert.equal(doc.body.innerHTML, written, 'the written text comes back byte for byte');
    assert.equal(doc.title, writtenTitle);
    assert.equal(dom.window.localStorage.getItem('shared.language.v1'), 'zh-Hans');
  });

  test('a dictionary that cannot load leaves the page Simplified and raises nothing', async () => {
    const { dom, doc, seen } = await mounted({ root: siteRootWithoutDictionary() });
    const written = doc.getElementById('intro').textContent;
    click(doc);
    await settle(200);
    assert.equal(seen.length, 1, 'only the mount event');
    assert.equal(doc.documentElement.lang, 'zh-Hans');
    assert.equal(doc.getElementById('intro').textContent, written);
    assert.equal(dom.window.localStorage.getItem('shared.language.v1'), null, 'the failed choice is not stored');
    assert.match(doc.querySelector('.language-switch').title, /没有载入/);
  });

  test('a page stored as Traditional whose dictionary fails stays Simplified without an event', async () => {
    const { doc, seen } = await mounted({ root: siteRootWithoutDictionary(), stored: 'zh-Hant' });
    await settle(200);
    assert.equal(seen.length, 0);
    assert.equal(doc.documentElement.lang, 'zh-Hans');
  });

  test('a switch overtaken while the dictionary loads raises only the last one', async (t) => {
    const identity = (s) => `T:${s}`;
    await t.test('click, click', async () => {
      const pending = deferred();
      const { doc, seen } = await mounted({ loadConverter: () => pending.promise });
      click(doc);
      click(doc);
      pending.resolve(identity);
      await settle();
      assert.deepEqual(seen.map((r) => r.detail.language), ['zh-Hans', 'zh-Hant']);
    });
    await t.test('click, then Simplified stored by another document', async () => {
      const pending = deferred();
      const { dom, doc, seen } = await mounted({ loadConverter: () => pending.promise });
      click(doc);
      dom.window.dispatchEvent(new dom.window.StorageEvent('storage', {
        key: 'shared.language.v1', oldValue: null, newValue: 'zh-Hans',
      }));
      assert.deepEqual(seen.map((r) => r.detail.language), ['zh-Hans', 'zh-Hans']);
      pending.resolve(identity);
      await settle();
      assert.deepEqual(seen.map((r) => r.detail.language), ['zh-Hans', 'zh-Hans'], 'the overtaken switch stays silent');
      assert.equal(doc.documentElement.lang, 'zh-Hans');
      assert.ok(!doc.getElementById('intro').textContent.startsWith('T:'));
    });
  });

  test('a choice stored by another document switches this one', async () => {
    const { dom, doc, seen } = await mounted();
    const other = (newValue, key = 'shared.language.v1') => {
      if (key) dom.window.localStorage.setItem(key, newValue);
      dom.window.dispatchEvent(new dom.window.StorageEvent('storage', { key, newValue }));
    };
    other('zh-Hant');
    await nextEvent(dom.window, 'shared:language');
    assertExactEvent(seen.at(-1), 'zh-Hant');
    assert.equal(doc.getElementById('intro').textContent, '紫微斗數與奇門遁甲，干支歷與周易。');

    other('zh-Hant');
    await nextEvent(dom.window, 'shared:language');
    assertExactEvent(seen.at(-1), 'zh-Hant');

    other('unrelated', 'some.other.key');
    await settle(20);
    assert.equal(seen.length, 3, 'other keys are not the language');

    dom.window.localStorage.clear();
    dom.window.dispatchEvent(new dom.window.StorageEvent('storage', { key: null }));
    assertExactEvent(seen.at(-1), 'zh-Hans');
    assert.equal(doc.getElementById('intro').textContent, '紫微斗数与奇门遁甲，干支历与周易。');
  });

  test('a page stored as Traditional keeps zh-Hans until the dictionary is there', async () => {
    const pending = deferred();
    const { dom, doc, seen } = await mounted({ stored: 'zh-Hant', loadConverter: () => pending.promise });
    await settle();
    assert.equal(doc.documentElement.lang, 'zh-Hans');
    assert.equal(seen.length, 0);
    const { Converter } = await import(`${new URL('shared/vendor/opencc/cn2t.js', `file://${siteRoot()}/`).href}`);
    pending.resolve(Converter({ from: 'cn', to: 'tw' }));
    await nextEvent(dom.window, 'shared:language');
    assert.equal(seen.length, 1);
    assertExactEvent(seen[0], 'zh-Hant');
    assert.equal(seen[0].intro, '紫微斗數與奇門遁甲，干支歷與周易。');
  });

  test('the module mounts itself and sets lang before DOMContentLoaded', async () => {
    // A deferred script ahead of the module holds DOMContentLoaded back until
    // the test lets it go, as a browser's parser would while scripts load.
    const hold = deferred();
    class HoldingLoader extends ResourceLoader {
      fetch(url) {
        if (!url.endsWith('/hold.js')) return null;
        const answer = hold.promise.then(() => Buffer.from(''));
        answer.abort = () => {};
        return answer;
      }
    }
    const dom = new JSDOM(`<!doctype html><html><head><script defer src="/hold.js"></script></head><body>${PAGE}</body></html>`,
      { url: `${ORIGIN}/`, runScripts: 'dangerously', resources: new HoldingLoader() });
    const doc = dom.window.document;
    let langAtDomContentLoaded = null;
    doc.addEventListener('DOMContentLoaded', () => { langAtDomContentLoaded = doc.documentElement.getAttribute('lang'); });
    const seen = recordLanguageEvents(dom.window);
    globalThis.window = dom.window;
    globalThis.document = doc;
    try {
      await loadLayer();
    } finally {
      delete globalThis.window;
      delete globalThis.document;
    }
    assert.equal(doc.readyState, 'loading', 'DOMContentLoaded has not come yet');
    assert.equal(doc.documentElement.getAttribute('lang'), 'zh-Hans', 'set while the module ran');
    hold.resolve();
    await domContentLoaded(dom.window);
    await settle();
    assert.equal(langAtDomContentLoaded, 'zh-Hans');
    assert.equal(seen.length, 1);
    assertExactEvent(seen[0], 'zh-Hans');
    dom.window.close();
  });

  test("the desktop shell's start script hears every language the page shows", async () => {
    // The program's start script, byte for byte; it runs before the page's own scripts.
    const START_SCRIPT = `(() => {
  const say = v => { if (v) fetch('/__shell/language', { method: 'POST', body: v }).catch(() => {}); };
  document.addEventListener('shared:language', e => say(e.detail && e.detail.language));
  addEventListener('DOMContentLoaded', () => setTimeout(() => say(document.documentElement.lang), 0));
})();`;
    const dom = makePage(PAGE, { stored: 'zh-Hant' });
    const reports = [];
    dom.window.fetch = (url, init) => {
      reports.push([url, init.method, init.body]);
      return Promise.resolve();
    };
    dom.window.eval(START_SCRIPT);
    const { mountLanguage } = await loadLayer();
    mountLanguage({ window: dom.window });
    await nextEvent(dom.window, 'shared:language');
    await settle(10);
    const bodies = () => reports.map(([url, method, body]) => {
      assert.equal(url, '/__shell/language');
      assert.equal(method, 'POST');
      return body;
    });
    // One post after loading (zh-Hans, or zh-Hant when the dictionary came
    // first) and one for the event: the shell keeps the last, Traditional.
    assert.equal(reports.length, 2);
    assert.equal(bodies()[1], 'zh-Hant');
    assert.ok(['zh-Hans', 'zh-Hant'].includes(bodies()[0]));

    dom.window.document.querySelector('.language-switch').click();
    await settle(10);
    assert.deepEqual(bodies().slice(2), ['zh-Hans']);
  });
});
