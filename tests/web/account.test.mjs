import { test, describe, mock, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { siteRoot, importFresh, makePage, domContentLoaded, settle, deferred, ORIGIN } from './page.mjs';

const account = await importFresh(siteRoot(), 'shared/account.js');
const { parseReturn, stripReturn, googleStart, makeCall, mountAccount, AUTH_VALUES } = account;

const PAGE = '<header><div data-account-slot></div></header><main><h1>衡枢</h1></main>';

const json = (status, value) => new Response(JSON.stringify(value), {
  status, headers: { 'Content-Type': 'application/json; charset=utf-8' },
});

/** A stand-in for the service behind the proxy: answers by "METHOD path", records every request. */
function service(routes) {
  const requests = [];
  const fetch = async (path, init = {}) => {
    requests.push({ path, method: init.method, headers: init.headers, body: init.body, credentials: init.credentials });
    const route = routes[`${init.method} ${path}`];
    if (!route) return json(404, { error: 'not_found', message: '没有这个接口' });
    return route(init);
  };
  return { fetch, requests };
}

const signedOut = { user: null, google: { enabled: true } };
const signedInMe = { user: { email: 'lin@example.com', name: 'lin' }, google: { enabled: true } };

async function page(address, routes, options = {}) {
  const dom = makePage(PAGE, { url: `${ORIGIN}${address}` });
  await domContentLoaded(dom.window);
  const svc = service(routes);
  const historyLength = dom.window.history.length;
  const replaced = [];
  const replaceState = dom.window.history.replaceState.bind(dom.window.history);
  dom.window.history.replaceState = (...args) => { replaced.push(args[2]); return replaceState(...args); };
  const acc = mountAccount({ window: dom.window, fetch: svc.fetch, ...options });
  await acc.ready;
  return { dom, doc: dom.window.document, svc, acc, replaced, historyLength };
}

const dialogOf = (doc) => doc.querySelector('dialog.account-dialog');
const isOpen = (doc) => Boolean(dialogOf(doc)?.hasAttribute('open'));
const messageOf = (doc) => dialogOf(doc)?.querySelector('.account-message');
const titleOf = (doc) => dialogOf(doc)?.querySelector('h2')?.textContent;

describe('return from a sign-in', () => {
  test('only the listed auth values are accepted', () => {
    for (const value of AUTH_VALUES) assert.equal(parseReturn(`?auth=${value}`), value, value);
    assert.deepEqual([...AUTH_VALUES], ['ok', 'expired', 'reset', 'confirm', 'linked',
      'google-exists', 'google-taken', 'google-already', 'google-failed', 'google-cancel']);
    for (const search of ['', '?', '?x=1', '?auth=', '?auth=OK', '?auth=ok%20', '?auth=okay',
      '?auth=google-success', '?auth=linked2', '?Auth=ok', '?auth_=ok']) {
      assert.equal(parseReturn(search), null, search);
    }
    assert.equal(parseReturn('?x=1&auth=linked&y=2'), 'linked');
  });

  test('the address loses auth and token and keeps the rest in order', () => {
    const cases = [
      [['/', '?auth=ok', ''], '/'],
      [['/', '?auth=ok', '#top'], '/#top'],
      [['/bazi.html', '?x=1&auth=ok&y=2', '#top'], '/bazi.html?x=1&y=2#top'],
      [['/', '?token=abc&auth=reset&b=2&a=1', ''], '/?b=2&a=1'],
      [['/', '?b=2&token=t&a=1&auth=confirm', ''], '/?b=2&a=1'],
      [['/', '?q=%E5%85%AB%E5%AD%97+x&auth=ok&z=a%26b', ''], '/?q=%E5%85%AB%E5%AD%97+x&z=a%26b'],
      [['/', '?auth=ok&token=t', '#a?b'], '/#a?b'],
      [['/usage.html', '?authx=1&auth=ok&xtoken=2', ''], '/usage.html?authx=1&xtoken=2'],
    ];
    for (const [[pathname, search, hash], expected] of cases) {
      assert.equal(stripReturn({ pathname, search, hash }), expected, pathname + search + hash);
    }
  });

  test('an accepted value is taken out of the address in place, then the dialog opens', async () => {
    const { dom, doc, replaced, historyLength, svc } = await page('/?x=1&auth=ok&token=t&y=2#top', {
      'GET api/me': () => json(200, signedInMe),
    });
    assert.deepEqual(replaced, ['/?x=1&y=2#top']);
    assert.equal(dom.window.location.href, `${ORIGIN}/?x=1&y=2#top`);
    assert.equal(dom.window.history.length, historyLength, 'no new history entry');
    assert.deepEqual(svc.requests.map((r) => `${r.method} ${r.path}`), ['GET api/me']);
    assert.ok(isOpen(doc));
    assert.equal(titleOf(doc), '账户');
    assert.equal(messageOf(doc).textContent, '已登录。');
    assert.ok(!messageOf(doc).classList.contains('is-error'));
  });

  test('an ignored value stays in the address and opens nothing', async () => {
    const { dom, doc, replaced } = await page('/?auth=welcome&x=1', { 'GET api/me': () => json(200, signedOut) });
    assert.deepEqual(replaced, []);
    assert.equal(dom.window.location.search, '?auth=welcome&x=1');
    assert.ok(!isOpen(doc));
  });

  test('the three outcomes of the desktop sign-in lead to their views and texts', async () => {
    const cases = [
      ['ok', signedInMe, '账户', '已登录。', false],
      ['linked', signedInMe, '账户设置', '已绑定 Google，此后可用 Google 直接登录。', false],
      ['google-failed', signedInMe, '账户设置', 'Google 登录没有完成，请再试一次。', true],
      ['google-failed', signedOut, '登录', 'Google 登录没有完成，请再试一次。', true],
    ];
    for (const [auth, me, title, text, error] of cases) {
      const { doc } = await page(`/?auth=${auth}`, { 'GET api/me': () => json(200, me) });
      assert.ok(isOpen(doc), auth);
      assert.equal(titleOf(doc), title, `${auth} view`);
      assert.equal(messageOf(doc).textContent, text);
      assert.equal(messageOf(doc).classList.contains('is-error'), error);
      assert.equal(messageOf(doc).getAttribute('role'), error ? 'alert' : 'status');
    }
  });

  test('a failing api/me does not stop the dialog', async () => {
    const { doc } = await page('/?auth=google-failed', { 'GET api/me': () => { throw new TypeError('Load failed'); } });
    assert.ok(isOpen(doc));
    assert.equal(titleOf(doc), '登录');
    assert.equal(messageOf(doc).textContent, 'Google 登录没有完成，请再试一次。');
  });
});

describe('Google links', () => {
  test('googleStart encodes the way back', () => {
    const cases = [
      [['/bazi.html?x=1&y=2'], 'api/auth/google/start?back=%2Fbazi.html%3Fx%3D1%26y%3D2'],
      [['/'], 'api/auth/google/start?back=%2F'],
      [[''], 'api/auth/google/start?back=%2F'],
      [['/周易.html?q=乾 坤'], 'api/auth/google/start?back=%2F%E5%91%A8%E6%98%93.html%3Fq%3D%E4%B9%BE%20%E5%9D%A4'],
      [['/usage.html', 'link'], 'api/auth/google/start?mode=link&back=%2Fusage.html'],
    ];
    for (const [args, expected] of cases) assert.equal(googleStart(...args), expected, args.join(' '));
  });

  test('the sign-in link is plain, carries the page without fragment and leads to /api/auth/google/start', async () => {
    const { dom, doc, svc } = await page('/usage.html?x=1&auth=google-failed#part', { 'GET api/me': () => json(200, signedOut) });
    const links = [...doc.querySelectorAll('dialog a[data-google]')];
    assert.equal(links.length, 1);
    const [link] = links;
    assert.equal(link.getAttribute('href'), 'api/auth/google/start?back=%2Fusage.html%3Fx%3D1');
    assert.equal(link.hasAttribute('target'), false);
    const resolved = new URL(link.href);
    assert.equal(resolved.pathname, '/api/auth/google/start');
    assert.equal(dom.window.location.hash, '#part');
    assert.ok(!svc.requests.some((r) => r.path.includes('google')), 'the page never fetches the Google paths');
  });

  test('linking from the settings view uses mode=link', async () => {
    const { doc } = await page('/?auth=linked', { 'GET api/me': () => json(200, signedInMe) });
    const link = doc.querySelector('dialog a[data-google]');
    assert.equal(link.getAttribute('href'), 'api/auth/google/start?mode=link&back=%2F');
  });

  test('no Google link when the service has Google off, or api/me failed', async () => {
    for (const me of [{ user: null, google: { enabled: false } }, { user: null }]) {
      const { doc, acc } = await page('/', { 'GET api/me': () => json(200, me) });
      acc.open('sign-in');
      assert.ok(isOpen(doc));
      assert.equal(doc.querySelectorAll('a[data-google]').length, 0);
    }
    const { doc, acc } = await page('/', { 'GET api/me': () => new Response('上游服务不可用', { status: 502 }) });
    acc.open('sign-in');
    assert.equal(doc.querySelectorAll('a[data-google]').length, 0);
  });
});

describe('call', () => {
  // A real HTTP server on loopback: the answers the desktop program can give.
  let server;
  let base;
  let closedBase;
  before(async () => {
    server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        const reply = (status, type, text) => {
          res.writeHead(status, type ? { 'Content-Type': type } : {});
          res.end(text);
        };
        switch (req.url) {
          case '/api/me': return reply(200, 'application/json', JSON.stringify({ user: null, method: req.method }));
          case '/api/echo': return reply(200, 'application/json', JSON.stringify({
            method: req.method, type: req.headers['content-type'] ?? null, body,
          }));
          case '/api/shell-503': return reply(503, 'text/plain; charset=utf-8', '连不上服务');
          case '/api/html': return reply(200, 'text/html', '<!doctype html><p>');
          case '/api/no-type': return reply(200, null, '{}');
          case '/api/denied': return reply(401, 'application/json', JSON.stringify({ error: 'bad_credentials', message: '邮箱或密码不对' }));
          case '/api/bare-error': return reply(500, 'application/problem+json', JSON.stringify({ error: 'boom' }));
          case '/api/not-json': return reply(500, 'application/json', 'oops');
          default: return reply(404, 'application/json', '{}');
        }
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}/`;
    const spare = http.createServer();
    await new Promise((r) => spare.listen(0, '127.0.0.1', r));
    closedBase = `http://127.0.0.1:${spare.address().port}/`;
    await new Promise((r) => spare.close(r));
  });
  after(() => new Promise((r) => server.close(r)));

  const call = (path, body) => makeCall((p, init) => fetch(new URL(p, base), init))(path, body);
  const rejection = async (promise) => {
    try {
      await promise;
    } catch (error) {
      return { message: error.message, code: error.code, status: error.status };
    }
    assert.fail('expected an error');
  };

  test('GET without a body, POST with JSON', async () => {
    assert.deepEqual(await call('api/me'), { user: null, method: 'GET' });
    assert.deepEqual(await call('api/echo', { email: 'a@b.c' }), {
      method: 'POST', type: 'application/json', body: '{"email":"a@b.c"}',
    });
  });

  test('what the request carries', async () => {
    const seen = [];
    const fake = makeCall(async (path, init) => { seen.push({ path, ...init }); return json(200, {}); });
    await fake('api/me');
    await fake('api/auth/login', { email: 'x', password: 'y' });
    assert.equal(seen[0].path, 'api/me');
    assert.equal(seen[0].method, 'GET');
    assert.equal(seen[0].credentials, 'same-origin');
    assert.equal(seen[0].body, undefined);
    assert.equal(seen[1].method, 'POST');
    assert.equal(seen[1].credentials, 'same-origin');
    assert.equal(seen[1].headers['Content-Type'], 'application/json');
    assert.deepEqual(JSON.parse(seen[1].body), { email: 'x', password: 'y' });
  });

  test('answers that are not the service speaking read as offline', async () => {
    const noAnswer = { message: '服务器没有应答。', code: 'offline' };
    for (const [path, status] of [['api/shell-503', 503], ['api/html', 200], ['api/no-type', 200], ['api/not-json', 500]]) {
      assert.deepEqual(await rejection(call(path)), { ...noAnswer, status }, path);
    }
    const unreachable = makeCall((p, init) => fetch(new URL(p, closedBase), init));
    assert.deepEqual(await rejection(unreachable('api/me')), {
      message: '连不上服务器，请检查网络后再试。', code: 'offline', status: undefined,
    });
  });

  test('JSON errors carry the service message, its code and the status', async () => {
    assert.deepEqual(await rejection(call('api/denied', { email: 'x', password: 'y' })), {
      message: '邮箱或密码不对', code: 'bad_credentials', status: 401,
    });
    assert.deepEqual(await rejection(call('api/bare-error')), { message: '请求失败', code: 'boom', status: 500 });
  });
});

describe('sign-in after registration', () => {
  const EMAIL = 'new@example.com';
  const PASSWORD = 'correct horse';

  // The service: nobody signed in until `confirmed`; logins fail before that.
  function registrationService() {
    const s = { confirmed: false, signedIn: false, logins: 0, hold: null };
    s.routes = {
      'GET api/me': () => json(200, s.signedIn ? { user: { email: EMAIL }, google: { enabled: true } } : signedOut),
      'POST api/auth/register': () => json(200, { ok: true }),
      'POST api/auth/login': async (init) => {
        s.logins += 1;
        assert.deepEqual(JSON.parse(init.body), { email: EMAIL, password: PASSWORD });
        if (s.hold) await s.hold.promise;
        if (!s.confirmed) return json(403, { error: 'unconfirmed', message: '邮箱还没有确认' });
        s.signedIn = true;
        return json(200, { user: { email: EMAIL } });
      },
    };
    return s;
  }

  async function registered() {
    const s = registrationService();
    mock.timers.enable({ apis: ['setTimeout', 'Date'], now: Date.UTC(2026, 0, 1) });
    const p = await page('/', s.routes);
    p.acc.open('register');
    const form = p.doc.querySelector('dialog form');
    form.querySelector('[name=email]').value = EMAIL;
    form.querySelector('[name=password]').value = PASSWORD;
    form.dispatchEvent(new p.dom.window.Event('submit', { cancelable: true }));
    await settle0();
    assert.match(messageOf(p.doc).textContent, /注册成功/);
    assert.equal(p.doc.querySelector('dialog form [name=email]').value, EMAIL, 'the sign-in form holds the new address');
    assert.equal(s.logins, 0, 'registration itself does not sign in');
    return { ...p, s };
  }

  // Lets pending answers arrive without moving the fake clock (setImmediate is not faked).
  const settle0 = async () => { for (let i = 0; i < 5; i += 1) await new Promise((r) => setImmediate(r)); };
  const focus = (p) => p.dom.window.dispatchEvent(new p.dom.window.Event('focus'));
  const advance = async (ms) => { mock.timers.tick(ms); await settle0(); };

  test('focus and the document becoming visible try to sign in, at most every 15 s', async () => {
    const p = await registered();
    try {
      focus(p);
      await settle0();
      assert.equal(p.s.logins, 1, 'focus tries at once');
      await advance(5_000);
      focus(p);
      await settle0();
      assert.equal(p.s.logins, 1, 'not again within 15 s');
      await advance(10_000);
      Object.defineProperty(p.doc, 'visibilityState', { value: 'hidden', configurable: true });
      p.doc.dispatchEvent(new p.dom.window.Event('visibilitychange'));
      await settle0();
      assert.equal(p.s.logins, 1, 'hiding does not try');
      Object.defineProperty(p.doc, 'visibilityState', { value: 'visible', configurable: true });
      p.doc.dispatchEvent(new p.dom.window.Event('visibilitychange'));
      await settle0();
      assert.equal(p.s.logins, 2, 'becoming visible tries');

      p.s.confirmed = true;
      await advance(15_000);
      focus(p);
      await settle0();
      assert.equal(p.s.logins, 3);
      assert.equal(messageOf(p.doc).textContent, '已登录。');
      assert.equal(p.doc.querySelector('.account-button').textContent, EMAIL);
      await advance(15_000);
      focus(p);
      await advance(300_000);
      assert.equal(p.s.logins, 3, 'nothing more once signed in');
    } finally {
      mock.timers.reset();
    }
  });

  test('no second attempt while one runs', async () => {
    const p = await registered();
    try {
      p.s.hold = deferred();
      focus(p);
      await advance(20_000);
      focus(p);
      await advance(40_000); // the 30 s timer fires here too
      assert.equal(p.s.logins, 1);
      p.s.hold.resolve();
      await settle0();
      p.s.hold = null;
      focus(p);
      await settle0();
      assert.equal(p.s.logins, 2, 'the next one after it ended');
    } finally {
      mock.timers.reset();
    }
  });

  test('timers at 30, 60, 120 and 240 s, and no more than 6 attempts', async () => {
    const p = await registered();
    try {
      const at = [];
      let elapsed = 0;
      for (const step of [29_000, 1_000, 30_000, 60_000, 120_000]) {
        await advance(step);
        elapsed += step;
        at.push([elapsed / 1000, p.s.logins]);
      }
      assert.deepEqual(at, [[29, 0], [30, 1], [60, 2], [120, 3], [240, 4]]);
      await advance(20_000);
      focus(p);
      await settle0();
      await advance(20_000);
      focus(p);
      await settle0();
      assert.equal(p.s.logins, 6);
      await advance(20_000);
      focus(p);
      await settle0();
      assert.equal(p.s.logins, 6, 'six attempts at most');
    } finally {
      mock.timers.reset();
    }
  });

  test('nothing after 24 hours, and nothing without a registration', async () => {
    const p = await registered();
    try {
      await advance(24 * 3600 * 1000 - 20_000);
      await advance(19_999);
      const before = p.s.logins;
      focus(p);
      await settle0();
      assert.equal(p.s.logins, before + 1, 'still tried just before 24 h');
      await advance(20_000);
      focus(p);
      await settle0();
      assert.equal(p.s.logins, before + 1, 'not after');
    } finally {
      mock.timers.reset();
    }
    const s = registrationService();
    const q = await page('/', s.routes);
    focus(q);
    await settle();
    assert.equal(s.logins, 0);
  });

  test('the password stays in memory', async () => {
    const p = await registered();
    try {
      assert.equal(p.dom.window.localStorage.length, 0);
      assert.equal(p.dom.window.sessionStorage.length, 0);
      assert.equal(p.doc.cookie, '');
      assert.ok(!p.dom.window.location.href.includes('horse'));
    } finally {
      mock.timers.reset();
    }
  });
});

describe('sign-in form', () => {
  test('a wrong password shows the service message; a right one signs in', async () => {
    let signedIn = false;
    const { dom, doc, acc } = await page('/', {
      'GET api/me': () => json(200, signedIn ? signedInMe : signedOut),
      'POST api/auth/login': (init) => {
        const { password } = JSON.parse(init.body);
        if (password !== 'right') return json(401, { error: 'bad_credentials', message: '邮箱或密码不对' });
        signedIn = true;
        return json(200, { user: signedInMe.user });
      },
    });
    assert.equal(doc.querySelector('[data-account-slot] .account-button').textContent, '登录');
    const submit = async (password) => {
      acc.open('sign-in');
      const form = doc.querySelector('dialog form');
      form.querySelector('[name=email]').value = 'lin@example.com';
      form.querySelector('[name=password]').value = password;
      form.dispatchEvent(new dom.window.Event('submit', { cancelable: true }));
      await settle(5);
    };
    await submit('wrong');
    assert.equal(messageOf(doc).textContent, '邮箱或密码不对');
    assert.ok(messageOf(doc).classList.contains('is-error'));
    await submit('right');
    assert.equal(titleOf(doc), '账户');
    assert.equal(messageOf(doc).textContent, '已登录。');
    assert.equal(doc.querySelector('.account-button').textContent, 'lin');
  });
});

describe('a failed request keeps what was typed', () => {
  const EMAIL = 'lin@example.com';
  // How a request can fail, the message it shows, and the field the user
  // corrects next in the sign-in and registration forms.
  const FAILURES = [
    ['the shell answers in plain text', () => new Response('上游服务不可用', {
      status: 502, headers: { 'Content-Type': 'text/plain; charset=utf-8' },
    }), '服务器没有应答。', 'password'],
    ['the request cannot be made', () => { throw new TypeError('Load failed'); }, '连不上服务器，请检查网络后再试。', 'password'],
    ['the service refuses', () => json(401, { error: 'bad_credentials', message: '邮箱或密码不对' }), '邮箱或密码不对', 'password'],
    ['the service faults the address', () => json(409, { error: 'email_taken', message: '这个邮箱已经注册过了' }), '这个邮箱已经注册过了', 'email'],
  ];

  const type = (window, input, text) => {
    input.value = text;
    input.dispatchEvent(new window.Event('input', { bubbles: true }));
  };
  const field = (doc, name) => dialogOf(doc).querySelector(`form [name=${name}]`);
  const tab = (doc, label) => [...dialogOf(doc).querySelectorAll('[role=tab]')].find((t) => t.textContent === label);

  for (const [view, path, title] of [['sign-in', 'api/auth/login', '登录'], ['register', 'api/auth/register', '注册']]) {
    test(`${view}: the address stays, the password is asked again`, async () => {
      for (const [failure, answer, text, next] of FAILURES) {
        const { dom, doc, acc, svc } = await page('/', { 'GET api/me': () => json(200, signedOut), [`POST ${path}`]: answer });
        acc.open(view);
        type(dom.window, field(doc, 'email'), EMAIL);
        type(dom.window, field(doc, 'password'), 'correct horse');
        dialogOf(doc).querySelector('form').dispatchEvent(new dom.window.Event('submit', { cancelable: true }));
        await settle(5);
        assert.ok(svc.requests.some((r) => r.path === path), failure);
        assert.equal(titleOf(doc), title, failure);
        assert.equal(messageOf(doc).textContent, text, failure);
        assert.ok(messageOf(doc).classList.contains('is-error'), failure);
        assert.equal(field(doc, 'email').value, EMAIL, failure);
        assert.equal(field(doc, 'password').value, '', failure);
        assert.equal(doc.activeElement, field(doc, next), `${failure}: focus on ${next}`);
        assert.equal(dialogOf(doc).querySelector('form [type=submit]').disabled, false, failure);
      }
    });
  }

  test('account: the address stays in view and sign-out can be tried again', async () => {
    for (const [failure, answer, text] of FAILURES) {
      const { doc, acc } = await page('/', { 'GET api/me': () => json(200, signedInMe), 'POST api/auth/logout': answer });
      acc.open('account');
      dialogOf(doc).querySelector('[data-action=sign-out]').click();
      await settle(5);
      assert.equal(titleOf(doc), '账户', failure);
      assert.equal(messageOf(doc).textContent, text, failure);
      assert.ok(messageOf(doc).classList.contains('is-error'), failure);
      assert.ok(dialogOf(doc).querySelector('.account-facts').textContent.includes(EMAIL), failure);
      assert.equal(doc.activeElement, dialogOf(doc).querySelector('[data-action=sign-out]'), failure);
      assert.equal(doc.querySelector('.account-button').textContent, 'lin', `${failure}: still signed in`);
    }
  });

  test('the tabs carry the address across, not the password', async () => {
    const { dom, doc, acc } = await page('/', { 'GET api/me': () => json(200, signedOut) });
    acc.open('sign-in');
    type(dom.window, field(doc, 'email'), EMAIL);
    type(dom.window, field(doc, 'password'), 'correct horse');
    tab(doc, '注册').click();
    assert.equal(titleOf(doc), '注册');
    assert.equal(field(doc, 'email').value, EMAIL);
    assert.equal(field(doc, 'password').value, '');
    type(dom.window, field(doc, 'email'), 'lin@example.org');
    tab(doc, '登录').click();
    assert.equal(titleOf(doc), '登录');
    assert.equal(field(doc, 'email').value, 'lin@example.org');
  });

  test('once signed in and out again, the form starts empty', async () => {
    let signedIn = false;
    const { dom, doc, acc } = await page('/', {
      'GET api/me': () => json(200, signedIn ? signedInMe : signedOut),
      'POST api/auth/login': () => { signedIn = true; return json(200, { user: signedInMe.user }); },
      'POST api/auth/logout': () => { signedIn = false; return json(200, {}); },
    });
    acc.open('sign-in');
    type(dom.window, field(doc, 'email'), EMAIL);
    type(dom.window, field(doc, 'password'), 'correct horse');
    dialogOf(doc).querySelector('form').dispatchEvent(new dom.window.Event('submit', { cancelable: true }));
    await settle(5);
    assert.equal(titleOf(doc), '账户');
    dialogOf(doc).querySelector('[data-action=sign-out]').click();
    await settle(5);
    assert.equal(messageOf(doc).textContent, '已退出登录。');
    assert.equal(field(doc, 'email').value, '');
  });
});
