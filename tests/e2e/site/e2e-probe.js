// Reports what the page sees to the test service, which logs every request:
// window focus events, the page language, and the outcome of requests. It
// lies at the site root, like the pages whose behaviour it stands in for.
import { googleStart, mountAccount } from '/shared/account.js';

const report = (kind, detail = {}) =>
  fetch('/api/__e2e/report', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ kind, page: location.href, ...detail }),
  }).catch(() => {});

addEventListener('focus', e => report('focus', { trusted: e.isTrusted }));
document.addEventListener('shared:language', e => report('language', { language: e.detail.language, lang: document.documentElement.lang }));

const params = new URLSearchParams(location.search);
const action = params.get('do');

async function run() {
  // What the scheme's content policy lets through: files of the site, not inline script.
  const icon = document.getElementById('icon');
  if (!icon.complete) await new Promise(done => { icon.onload = icon.onerror = done; });
  const sheet = await fetch('/shared/site.css');
  report('policy', {
    inlineScriptRan: Boolean(window.inlineScriptRan),
    iconWidth: icon.naturalWidth,
    styleType: sheet.headers.get('Content-Type'),
    policy: sheet.headers.get('Content-Security-Policy'),
    cache: sheet.headers.get('Cache-Control'),
    styled: getComputedStyle(document.documentElement).getPropertyValue('--brand-zhu').trim(),
  });
  if (action === 'fetch') {
    // Page requests through the proxy, one after the other: the test checks
    // cookies and headers at the service.
    for (let n = 1; n <= Number(params.get('times') || 1); n++) {
      const r = await fetch('/api/echo?n=' + n, { headers: { Accept: 'application/json' } });
      report('fetched', { n, status: r.status, cookieVisible: document.cookie, setCookie: r.headers.get('Set-Cookie') });
    }
  } else if (action === 'signin') {
    // The account module's Google link, followed as a click.
    const link = document.createElement('a');
    link.href = googleStart(location.pathname + location.search);
    link.textContent = 'Google';
    document.body.append(link);
    report('signin-link', { href: link.href });
    link.click();
  } else if (action === 'load') {
    // The heavy part of a day's use at once: the largest site file, slow
    // answers of the service and answers that set cookies (each a jar save).
    const started = performance.now();
    const big = fetch(params.get('file')).then(r => r.arrayBuffer()).then(b => b.byteLength);
    const slow = [1, 2, 3].map(n => fetch('/api/slow?n=' + n).then(r => r.status, () => 0));
    const saves = [];
    for (let n = 1; n <= 10; n++) saves.push(await fetch('/api/cookie?n=' + n).then(r => r.status, () => 0));
    report('load', { bytes: await big, slow: await Promise.all(slow), saves, ms: performance.now() - started });
  } else if (action === 'link') {
    // A link out of the site, followed as a click: the shell hands it to the
    // desktop's browser.
    const link = document.createElement('a');
    link.href = 'https://example.com/outside?from=probe';
    link.textContent = 'outside';
    document.body.append(link);
    report('outside-link', { href: link.href });
    link.click();
  } else if (params.has('auth')) {
    // Back from a sign-in: the account module takes `auth` out of the address
    // and says what happened.
    mountAccount();
    setTimeout(() => {
      const dialog = document.querySelector('dialog');
      report('account', { href: location.href, open: Boolean(dialog && dialog.open), text: dialog ? dialog.textContent : '' });
    }, 1500);
  } else if (action === 'redirect') {
    const r = await fetch('/api/redirect-home');
    report('fetched', { status: r.status, location: r.headers.get('Location'), type: r.type });
  } else if (action === 'bodies') {
    const send = (body, name) =>
      fetch('/api/__e2e/body?kind=' + name, { method: 'POST', body }).then(r => r.status, () => 0);
    const fd = new FormData();
    fd.append('file', new File(['file bytes'], 'a.txt', { type: 'text/plain' }));
    const statuses = [
      await send(new Blob(['blob bytes'], { type: 'text/plain' }), 'blob'),
      await send(new File(['file bytes'], 'a.txt'), 'file'),
      await send(fd, 'formdata'),
    ];
    report('bodies', { statuses });
  }
  document.getElementById('out').textContent = '完成';
}
if (document.readyState === 'loading') addEventListener('DOMContentLoaded', run); else run();
