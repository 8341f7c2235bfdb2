// The platform layer's body safety script (shell/src/platform/gtk/body_safety.js,
// the file WebKit is given byte for byte) run in node against node's own
// Blob, File, FormData, Request, Response, Headers and ReadableStream. The
// page's network entry points it wraps (fetch, XMLHttpRequest, sendBeacon)
// are stand-ins that record what would reach the private scheme: the kind of
// body and its bytes. A Blob, a File, a FormData that holds a file or a
// stream must arrive as plain bytes with their Content-Type; every other
// body must arrive as the page gave it.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { SOURCE_DIR } from './page.mjs';

const SCRIPT = fs.readFileSync(path.join(SOURCE_DIR, 'shell', 'src', 'platform', 'gtk', 'body_safety.js'), 'utf8');
const URL_ = 'tovaren://app/echo';

/** What a body is, as the network layer would see it. */
function kindOf(body) {
  if (body === undefined || body === null) return 'none';
  if (body instanceof File) return 'file';
  if (body instanceof Blob) return 'blob';
  if (body instanceof FormData) return [...body.values()].some((v) => v instanceof Blob) ? 'formdata-file' : 'formdata';
  if (body instanceof ReadableStream) return 'stream';
  if (body instanceof URLSearchParams) return 'params';
  if (typeof body === 'string') return 'string';
  if (ArrayBuffer.isView(body) || Object.prototype.toString.call(body) === '[object ArrayBuffer]') return 'bytes';
  return typeof body;
}
const UNSAFE = new Set(['blob', 'file', 'formdata-file', 'stream']);

const bytesOf = async (body) => {
  if (ArrayBuffer.isView(body)) return Buffer.from(body.buffer, body.byteOffset, body.byteLength);
  return Buffer.from(await new Response(body).arrayBuffer());
};

/**
 * A page with the script run in it. `sent` lists what reached the scheme:
 * { via, method, kind, type, bytes, input, init, args }.
 */
function page() {
  const sent = [];
  // Node's Request, noting what its body was made from (a Request's body is
  // a stream whatever it was made from).
  class Request extends globalThis.Request {
    constructor(input, init) {
      super(input, init);
      this.madeFrom = init && 'body' in init ? kindOf(init.body) : input instanceof Request ? input.madeFrom : 'none';
    }
  }
  async function fetch(input, init) {
    const request = new globalThis.Request(input, init);
    const kind = init && 'body' in init ? kindOf(init.body) : input instanceof Request ? input.madeFrom : 'none';
    sent.push({
      via: 'fetch', method: request.method, kind, type: request.headers.get('content-type'),
      bytes: Buffer.from(await request.arrayBuffer()), input, init,
    });
    return new Response('ok');
  }
  class XMLHttpRequest {
    constructor() { this.headers = {}; }
    open(method, url) { this.method = method; this.url = url; }
    setRequestHeader(name, value) { this.headers[name.toLowerCase()] = value; }
    abort() { this.aborted = true; }
    send(body) {
      const entry = { via: 'xhr', method: this.method, kind: kindOf(body), type: this.headers['content-type'] ?? null, args: [...arguments] };
      sent.push(entry);
      entry.ready = body === undefined || body === null ? Promise.resolve(Buffer.alloc(0)) : bytesOf(body);
    }
  }
  const navigator = {
    sendBeacon(url, data) {
      sent.push({ via: 'beacon', method: 'POST', kind: kindOf(data), args: [...arguments] });
      return true;
    },
  };
  const context = vm.createContext({
    Blob, File, FormData, Request, Response, Headers, ReadableStream, URL, URLSearchParams, DOMException,
    fetch, XMLHttpRequest, navigator, console,
  });
  vm.runInContext(SCRIPT, context, { filename: 'body_safety.js' });
  return { window: context, sent };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

async function formOf(bytes, type) {
  return new Response(bytes, { headers: { 'content-type': type } }).formData();
}

function fileForm() {
  const form = new FormData();
  form.append('note', '第一行\n第二行');
  form.append('chart', new File(['命盘 data'], '命盘.txt', { type: 'text/plain' }));
  form.append('raw', new Blob([new Uint8Array([0, 255, 10])]));
  return form;
}

async function assertFileForm(entry) {
  assert.match(entry.type, /^multipart\/form-data; boundary=/);
  const form = await formOf(entry.bytes, entry.type);
  assert.deepEqual([...form.keys()], ['note', 'chart', 'raw']);
  assert.equal(form.get('note'), '第一行\r\n第二行');
  const chart = form.get('chart');
  assert.equal(chart.name, '命盘.txt');
  assert.equal(chart.type, 'text/plain');
  assert.equal(await chart.text(), '命盘 data');
  const raw = form.get('raw');
  assert.equal(raw.name, 'blob');
  assert.equal(raw.type, 'application/octet-stream');
  assert.deepEqual(Buffer.from(await raw.arrayBuffer()), Buffer.from([0, 255, 10]));
}

const streamOf = (text) => new ReadableStream({
  start(controller) { controller.enqueue(new TextEncoder().encode(text)); controller.close(); },
});

describe('fetch', () => {
  // Bodies that would take the process down: they arrive as bytes.
  const turned = [
    ['a Blob keeps its type', () => new Blob(['你好'], { type: 'text/plain;charset=utf-8' }), {}, 'text/plain;charset=utf-8', '你好'],
    ['a File keeps its type', () => new File(['{"a":1}'], 'a.json', { type: 'application/json' }), {}, 'application/json', '{"a":1}'],
    ['a Blob without a type gets none', () => new Blob(['x']), {}, null, 'x'],
    ['the page\'s own Content-Type wins', () => new Blob(['y'], { type: 'text/plain' }), { headers: { 'Content-Type': 'application/x-mine' } }, 'application/x-mine', 'y'],
    ['a stream is read out', () => streamOf('流'), { duplex: 'half', headers: { 'Content-Type': 'text/plain' } }, 'text/plain', '流'],
  ];
  for (const [name, body, extra, type, text] of turned) {
    test(`${name}: fetch(url, init)`, async () => {
      const { window, sent } = page();
      await window.fetch(URL_, { method: 'POST', body: body(), ...extra });
      assert.equal(sent.length, 1);
      assert.equal(sent[0].kind, 'bytes');
      assert.equal(sent[0].method, 'POST');
      assert.equal(sent[0].type, type);
      assert.equal(sent[0].bytes.toString('utf8'), text);
    });
    test(`${name}: fetch(new Request(url, init))`, async () => {
      const { window, sent } = page();
      await window.fetch(new window.Request(URL_, { method: 'PUT', body: body(), ...extra }));
      assert.equal(sent.length, 1);
      assert.ok(!UNSAFE.has(sent[0].kind), sent[0].kind);
      assert.equal(sent[0].method, 'PUT');
      assert.equal(sent[0].type, type);
      assert.equal(sent[0].bytes.toString('utf8'), text);
    });
  }

  test('a FormData with a file becomes its multipart body', async () => {
    for (const make of [
      (w) => w.fetch(URL_, { method: 'POST', body: fileForm() }),
      (w) => w.fetch(new w.Request(URL_, { method: 'POST', body: fileForm() })),
      (w) => w.fetch(new w.Request(URL_), { method: 'POST', body: fileForm() }),
    ]) {
      const { window, sent } = page();
      await make(window);
      assert.equal(sent.length, 1);
      assert.ok(!UNSAFE.has(sent[0].kind), sent[0].kind);
      await assertFileForm(sent[0]);
    }
  });

  test('a FormData with a file keeps a Content-Type that the page set', async () => {
    const { window, sent } = page();
    await window.fetch(URL_, { method: 'POST', body: fileForm(), headers: { 'content-type': 'application/x-upload' } });
    assert.equal(sent[0].type, 'application/x-upload');
    assert.match(sent[0].bytes.toString('latin1'), /^------tovarenformboundary/);
  });

  // Bodies WebKit reads safely: they reach the scheme as the page gave them.
  const kept = [
    ['a string', () => 'plain 文本'],
    ['JSON text', () => JSON.stringify({ a: [1, 2] })],
    ['URLSearchParams', () => new URLSearchParams({ q: '紫微', n: '1' })],
    ['an ArrayBuffer', () => new Uint8Array([1, 2, 3]).buffer],
    ['a typed array', () => new Uint8Array([4, 5])],
    ['a FormData of strings', () => { const f = new FormData(); f.append('a', '1'); return f; }],
  ];
  for (const [name, body] of kept) {
    test(`${name} is left alone`, async () => {
      const { window, sent } = page();
      const init = { method: 'POST', body: body() };
      await window.fetch(URL_, init);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].input, URL_);
      assert.equal(sent[0].init, init, 'the page\'s own init reaches the network');
    });
  }

  test('requests without a body are left alone', async () => {
    const { window, sent } = page();
    const request = new window.Request(URL_);
    await window.fetch(request);
    await window.fetch(URL_);
    await window.fetch(URL_, { method: 'DELETE' });
    assert.deepEqual(sent.map((s) => [s.method, s.kind]), [['GET', 'none'], ['GET', 'none'], ['DELETE', 'none']]);
    assert.equal(sent[0].input, request);
  });

  test('a Request made by the page is still a Request', () => {
    const { window } = page();
    const request = new window.Request(URL_, { method: 'POST', body: fileForm() });
    assert.ok(request instanceof Request);
    assert.equal(request.method, 'POST');
  });
});

describe('XMLHttpRequest', () => {
  test('a Blob goes as bytes, with its type unless the page set one', async () => {
    for (const [headers, type] of [[{}, 'image/png'], [{ 'Content-Type': 'application/x-mine' }, 'application/x-mine']]) {
      const { window, sent } = page();
      const xhr = new window.XMLHttpRequest();
      xhr.open('POST', URL_);
      for (const [k, v] of Object.entries(headers)) xhr.setRequestHeader(k, v);
      xhr.send(new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' }));
      await settle();
      assert.equal(sent.length, 1);
      assert.equal(sent[0].kind, 'bytes');
      assert.equal(sent[0].type, type);
      assert.deepEqual(await sent[0].ready, Buffer.from([137, 80, 78, 71]));
    }
  });

  test('a FormData with a file goes as its multipart body', async () => {
    const { window, sent } = page();
    const xhr = new window.XMLHttpRequest();
    xhr.open('POST', URL_, true);
    xhr.send(fileForm());
    await settle();
    assert.equal(sent[0].kind, 'bytes');
    await assertFileForm({ type: sent[0].type, bytes: await sent[0].ready });
  });

  test('other bodies go through as they are, at once', () => {
    for (const body of ['text', new URLSearchParams('a=1'), new Uint8Array([1]), undefined]) {
      const { window, sent } = page();
      const xhr = new window.XMLHttpRequest();
      xhr.open('POST', URL_);
      xhr.send(body);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].args[0], body);
    }
  });

  test('a synchronous request with a file body is refused, nothing is sent', () => {
    const { window, sent } = page();
    const xhr = new window.XMLHttpRequest();
    xhr.open('POST', URL_, false);
    assert.throws(() => xhr.send(new Blob(['x'])), (e) => e.name === 'NotSupportedError');
    assert.equal(sent.length, 0);
  });

  test('a request aborted while its file is read sends nothing', async () => {
    const { window, sent } = page();
    const xhr = new window.XMLHttpRequest();
    xhr.open('POST', URL_);
    xhr.send(new Blob(['x']));
    xhr.abort();
    await settle();
    assert.equal(sent.length, 0);
  });
});

describe('sendBeacon', () => {
  test('a Blob or a FormData with a file goes as bytes through fetch', async () => {
    const { window, sent } = page();
    assert.equal(window.navigator.sendBeacon(URL_, new Blob(['信标'], { type: 'text/plain' })), true);
    assert.equal(window.navigator.sendBeacon(URL_, fileForm()), true);
    await settle();
    assert.deepEqual(sent.map((s) => [s.via, s.kind]), [['fetch', 'bytes'], ['fetch', 'bytes']]);
    assert.equal(sent[0].type, 'text/plain');
    assert.equal(sent[0].bytes.toString('utf8'), '信标');
    assert.equal(sent[0].init.keepalive, true);
    await assertFileForm(sent[1]);
  });

  test('other data goes to the browser\'s own beacon as it is', () => {
    const { window, sent } = page();
    const params = new URLSearchParams('a=1');
    window.navigator.sendBeacon(URL_, 'text');
    window.navigator.sendBeacon(URL_, params);
    assert.deepEqual(sent.map((s) => [s.via, s.args[1]]), [['beacon', 'text'], ['beacon', params]]);
  });
});

describe('forms', async () => {
  const { JSDOM, VirtualConsole } = await import('jsdom');

  /** A jsdom page at tovaren://app/ with the script run in it; form.submit() is recorded, not sent. */
  function formPage(html) {
    const dom = new JSDOM(`<!doctype html><body>${html}</body>`, {
      url: 'https://app.tovaren.test/', runScripts: 'outside-only', virtualConsole: new VirtualConsole(),
    });
    const { window } = dom;
    // The page's address is tovaren://app/: relative actions resolve into the scheme.
    window.document.head.innerHTML = '<base href="tovaren://app/">';
    // A submit button's form* attributes, as WebKit reflects them (jsdom does not).
    Object.defineProperties(window.HTMLButtonElement.prototype, {
      formAction: { get() { return new window.URL(this.getAttribute('formaction'), window.document.baseURI).href; } },
      formEnctype: { get() { return this.getAttribute('formenctype').toLowerCase(); } },
      formMethod: { get() { return this.getAttribute('formmethod').toLowerCase(); } },
    });
    const submitted = [];
    window.HTMLFormElement.prototype.submit = function submit() { submitted.push(this.action); };
    Object.assign(window, { Request, Response, fetch: async () => new Response('') });
    window.eval(SCRIPT);
    for (const input of window.document.querySelectorAll('input[type=file][data-chosen]')) {
      Object.defineProperty(input, 'files', { value: [new window.File(['x'], 'a.txt')] });
    }
    return { window, submitted };
  }

  const file = '<input type=file name=f data-chosen>';
  const cases = [
    ['a multipart form with a chosen file to the scheme', `<form method=post enctype=multipart/form-data action=form-target>${file}<button>go</button></form>`, true],
    ['the same form to a web address', `<form method=post enctype=multipart/form-data action="https://example.com/up">${file}<button>go</button></form>`, false],
    ['a multipart form whose file input is empty', '<form method=post enctype=multipart/form-data action=form-target><input type=file name=f><button>go</button></form>', false],
    ['a url-encoded form with a file input (it sends the name only)', `<form method=post action=form-target>${file}<button>go</button></form>`, false],
    ['a GET form with a file', `<form enctype=multipart/form-data action=form-target>${file}<button>go</button></form>`, false],
    ['a submit button that sends the form to the web', `<form method=post enctype=multipart/form-data action=form-target>${file}<button formaction="https://example.com/up">go</button></form>`, false],
    ['a submit button that makes the form multipart', `<form method=post action=form-target>${file}<button formenctype=multipart/form-data>go</button></form>`, true],
  ];
  for (const [name, html, stopped] of cases) {
    test(`${name}: ${stopped ? 'stopped' : 'sent'}`, () => {
      const { window, submitted } = formPage(html);
      const form = window.document.querySelector('form');
      let prevented = null;
      form.addEventListener('submit', (e) => { prevented = e.defaultPrevented; e.preventDefault(); });
      form.requestSubmit(form.querySelector('button'));
      assert.equal(prevented, stopped);
      if (!form.querySelector('button').hasAttribute('formaction') && !form.querySelector('button').hasAttribute('formenctype')) {
        form.submit();
        assert.equal(submitted.length, stopped ? 0 : 1);
      }
    });
  }
});
