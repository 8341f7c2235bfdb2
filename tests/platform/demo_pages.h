// The tiny in-memory site of platform_demo: one page per scenario.
#pragma once

#include <map>
#include <string>

namespace demo {

// Path-to-HTML table that serve() in platform_demo checks before any other route, so a path listed
// here is always answered 200 with its page. Some pages report back by POSTing to routes serve()
// handles: /loaded prints the start-up line, /seen prints its query and counts loads, and /report
// prints the JSON body and quits when the query has quit=1. The map is a function-local static, so
// it is built on the first call, only once even if threads call concurrently.
inline const std::map<std::string, std::string>& pages() {
  // bodies.html sends each body kind three ways (fetch, Request, XHR) to /echo and compares the
  // echoed hex body and Content-Type with what a Response builds from the same body. FormData gets
  // a looser check: a boundary, plus each part's name, value and file name somewhere in the text.
  // The delayed case asks for 50 + (i × 137 mod 900) ms, so i = 7 waits 50 + 59 = 109 ms. Answers
  // finish out of order, but Promise.all keeps request order, so answer i must read i.
  static const std::map<std::string, std::string> kPages = {
      {"/startup.html", R"HTML(<!doctype html><title>衡枢启动</title>
<body style="background:#F8EEDE"><h1>衡枢</h1><p>启动测量页</p>
<script>addEventListener('load', () => fetch('/loaded', { method: 'POST' }));</script>
</body>)HTML"},

      {"/bodies.html", R"HTML(<!doctype html><title>测试</title><body><h1>请求体</h1>
<form id="f" method="post" enctype="multipart/form-data" action="/form-target"><input type="file" name="up" id="up"><input name="n" value="1"></form>
<script>
const hex = buf => Array.from(new Uint8Array(buf), b => b.toString(16).padStart(2, '0')).join('');
const unhex = h => new Uint8Array((h.match(/../g) || []).map(x => parseInt(x, 16)));
const results = {};
const check = async (name, body, got) => {
  if (body === undefined || body === null) return got.body === '' ? 'ok' : 'unexpected body ' + got.body;
  if (body instanceof FormData) {
    const text = new TextDecoder().decode(unhex(got.body));
    const m = /^multipart\/form-data; boundary=(.+)$/.exec(got.type);
    if (!m || !text.includes('--' + m[1])) return 'boundary ' + got.type;
    for (const [k, v] of body.entries()) {
      if (!text.includes('name="' + k + '"')) return 'missing part ' + k;
      const want = typeof v === 'string' ? v : await v.text();
      if (!text.includes(want)) return 'missing value of ' + k;
      if (typeof v !== 'string' && !text.includes('filename="' + v.name + '"')) return 'missing file name ' + v.name;
    }
    return 'ok';
  }
  const expected = new Response(body);
  const type = expected.headers.get('content-type');
  const bytes = hex(await expected.arrayBuffer());
  if (bytes !== got.body) return 'bytes ' + got.body + ' != ' + bytes;
  if (type !== null && got.type !== type) return 'type ' + got.type + ' != ' + type;
  return 'ok';
};
const kinds = {
  string: () => 'hello 衡枢',
  json: () => JSON.stringify({ a: 1, b: '二' }),
  urlsearchparams: () => new URLSearchParams({ x: '1', y: '二' }),
  arraybuffer: () => new Uint8Array([0, 1, 2, 255]).buffer,
  formdata_strings: () => { const f = new FormData(); f.append('a', '1'); f.append('b', '二'); return f; },
  blob: () => new Blob(['blob 内容'], { type: 'text/plain' }),
  blob_untyped: () => new Blob([new Uint8Array([9, 8, 7])]),
  file: () => new File([new Uint8Array([1, 2, 3])], 'a.bin', { type: 'application/octet-stream' }),
  formdata_file: () => { const f = new FormData(); f.append('name', 'x'); f.append('upload', new File(['file body 文件'], 'f.txt', { type: 'text/plain' })); return f; },
};
const viaFetch = async (name, method, body, asRequest) => {
  const url = '/echo?case=' + name;
  const r = asRequest ? await fetch(new Request(url, { method, body })) : await fetch(url, { method, body });
  if (method === 'HEAD') return r.status === 200 && r.headers.get('x-echo-method') === 'HEAD' ? null : 'head ' + r.status;
  return r.json();
};
const viaXhr = (name, method, body) => new Promise((resolve, reject) => {
  const x = new XMLHttpRequest();
  x.open(method, '/echo?case=' + name);
  x.onload = () => resolve(JSON.parse(x.responseText));
  x.onerror = () => reject(new Error('xhr failed'));
  x.send(body);
});
const run = async (name, fn) => { try { results[name] = await fn(); } catch (e) { results[name] = 'error ' + e; } };
(async () => {
  for (const [kind, make] of Object.entries(kinds)) {
    await run('fetch_' + kind, async () => { const b = make(); return check(kind, b, await viaFetch(kind, 'POST', b)); });
    await run('request_' + kind, async () => { const b = make(); return check(kind, b, await viaFetch(kind, 'POST', b, true)); });
    await run('xhr_' + kind, async () => { const b = make(); return check(kind, b, await viaXhr(kind, 'POST', b)); });
  }
  for (const [method, kind] of [['GET', null], ['DELETE', null], ['PUT', 'file'], ['PATCH', 'json'], ['POST', 'blob']]) {
    await run('method_' + method, async () => {
      const b = kind ? kinds[kind]() : undefined;
      const got = await viaFetch('m', method, b);
      return got.method === method ? check(kind, b, got) : 'method ' + got.method;
    });
  }
  await run('method_HEAD', async () => (await viaFetch('h', 'HEAD')) || 'ok');
  await run('beacon_blob', async () => navigator.sendBeacon('/beacon', new Blob(['beacon 内容'], { type: 'text/plain' })) ? 'ok' : 'refused');
  await run('status', async () => {
    const r = await fetch('/status/418');
    return r.status === 418 && r.headers.get('x-demo') === 'yes' && (await r.text()) === '茶壶' ? 'ok' : 'got ' + r.status;
  });
  await run('dropped_responder', async () => { const r = await fetch('/drop'); return r.status === 500 ? 'ok' : 'got ' + r.status; });
  await run('delayed', async () => {
    const answers = await Promise.all(Array.from({ length: 20 }, (_, i) =>
      fetch('/delay?ms=' + (50 + ((i * 137) % 900)) + '&i=' + i).then(r => r.text())));
    return answers.every((a, i) => a === String(i)) ? 'ok' : 'got ' + answers.join(',');
  });
  await run('document_charset', async () => document.characterSet === 'UTF-8' && document.title === '测试' ? 'ok' : document.characterSet + ' ' + document.title);
  await run('form_with_file', async () => {
    const input = document.getElementById('up');
    const dt = new DataTransfer();
    dt.items.add(new File(['form file'], 'form.txt', { type: 'text/plain' }));
    input.files = dt.files;
    if (input.files.length !== 1) return 'no file set';
    document.getElementById('f').submit();
    document.getElementById('f').requestSubmit();
    await new Promise(r => setTimeout(r, 700));
    return location.pathname === '/bodies.html' ? 'ok' : 'navigated';
  });
  await fetch('/report?quit=1', { method: 'POST', body: JSON.stringify(results) });
})();
</script></body>)HTML"},

      {"/interact.html", R"HTML(<!doctype html><title>interact</title><body>
<a id="newwin" href="/blocked-new.html" target="_blank" style="display:block;height:160px;background:#e8dcc8">新窗口</a>
<h1>交互</h1><input id="t" value="文字">
<iframe id="ok" src="/frame.html"></iframe><iframe id="no" src="/blocked-frame.html"></iframe>
<script>
const seen = (what, extra) => fetch('/seen?what=' + what + (extra || ''), { method: 'POST' });
let focusCount = 0;
addEventListener('focus', e => { focusCount++; seen('focus', '&trusted=' + e.isTrusted + '&n=' + focusCount); });
addEventListener('load', async () => {
  await seen('loaded', '&start_script=' + (window.__startScriptRan === true) + '&size=' + innerWidth + 'x' + innerHeight);
  location.href = '/blocked.html';
  await new Promise(r => setTimeout(r, 1000));
  await seen('stayed', '&path=' + location.pathname);
  for (let i = 1; i <= 3; i++) {
    const answer = confirm('继续第' + i + '步吗？');
    await seen('confirm', '&i=' + i + '&answer=' + answer);
  }
  await seen('ready');
});
</script></body>)HTML"},
      {"/frame.html", "<!doctype html><p>frame</p>"},
      {"/blocked.html", "<!doctype html><p>must never load</p>"},
      {"/blocked-frame.html", "<!doctype html><p>must never load</p>"},
      {"/blocked-new.html", "<!doctype html><p>must never load</p>"},
      {"/slow.html", R"HTML(<!doctype html><title>second window</title><p>slow</p>
<script>fetch('/delay?ms=2500&i=99').catch(() => {});</script>)HTML"},

      {"/worker.html", R"HTML(<!doctype html><title>worker</title><p>worker</p>
<script>fetch('/seen?what=loaded', { method: 'POST' });</script>)HTML"},
      {"/worker2.html", "<!doctype html><title>worker 2</title><p>navigated</p>"},

      {"/storage.html", R"HTML(<!doctype html><title>storage</title><script>
const before = localStorage.getItem('language');
localStorage.setItem('language', 'zh-Hant');
fetch('/report?quit=1', { method: 'POST', body: JSON.stringify({ before }) });
</script>)HTML"},
  };
  // interact.html tries to go to /blocked.html, and its link and second iframe point at other
  // /blocked pages. main_window's hook refuses any URL containing "/blocked", so the "stayed"
  // report must show the original path. slow.html's i=99 request is the one still running when the
  // second window closes. worker.html's loaded post raises g_pages_loaded, which worker_scenario
  // waits for. storage.html reads the value before writing it, so a second run reports what the
  // first one stored.
  return kPages;
}

}  // namespace demo
