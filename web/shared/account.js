// Account: sign-in and registration against the remote service, the return
// from a Google sign-in (the `auth` query of the reloaded page), and the
// automatic sign-in once a fresh registration has been confirmed by mail.
//
// Requests use page-relative paths ("api/me"): the pages that mount this lie
// at the site root, so they reach /api/… of the origin, which in the desktop
// program is its proxy to the remote service.

export const AUTH_VALUES = Object.freeze([
  'ok', 'expired', 'reset', 'confirm', 'linked',
  'google-exists', 'google-taken', 'google-already', 'google-failed', 'google-cancel',
]);

export const TEXT = Object.freeze({
  signedIn: '已登录。',
  linked: '已绑定 Google，此后可用 Google 直接登录。',
  googleFailed: 'Google 登录没有完成，请再试一次。',
  offline: '连不上服务器，请检查网络后再试。',
  noAnswer: '服务器没有应答。',
  failed: '请求失败',
});

// What the other return values tell, and where. `view` "account-or-sign-in"
// depends on whether somebody is signed in.
const RETURNS = {
  ok: { view: 'account', text: TEXT.signedIn },
  linked: { view: 'settings', text: TEXT.linked },
  'google-failed': { view: 'settings-or-sign-in', text: TEXT.googleFailed, error: true },
  expired: { view: 'sign-in', text: '链接已过期，请重新申请。', error: true },
  reset: { view: 'sign-in', text: '密码已重设，请用新密码登录。' },
  confirm: { view: 'account-or-sign-in', text: '邮箱已确认。' },
  'google-exists': { view: 'sign-in', text: '这个 Google 账号已有账户，请直接用 Google 登录。', error: true },
  'google-taken': { view: 'settings', text: '这个 Google 账号已绑定到另一个账户。', error: true },
  'google-already': { view: 'settings', text: '这个账户已经绑定了 Google。' },
  'google-cancel': { view: 'settings-or-sign-in', text: '已取消 Google 登录。' },
};

/** The accepted `auth` value of a query string ("?a=1&auth=ok"), else null. */
export function parseReturn(search) {
  const value = new URLSearchParams(search || '').get('auth');
  return AUTH_VALUES.includes(value) ? value : null;
}

const RETURN_PARAMETERS = new Set(['auth', 'token']);

function parameterName(piece) {
  const raw = piece.split('=', 1)[0].replace(/\+/g, ' ');
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

/**
 * The address without the return parameters: path, the query less `auth` and
 * `token` (the others verbatim and in their order, no "?" when none is left),
 * and the fragment.
 */
export function stripReturn({ pathname, search, hash }) {
  const kept = (search || '').replace(/^\?/, '').split('&')
    .filter((piece) => piece !== '' && !RETURN_PARAMETERS.has(parameterName(piece)));
  return pathname + (kept.length ? `?${kept.join('&')}` : '') + (hash || '');
}

/** Address of the Google sign-in start; `mode` "link" links Google to the signed-in account. */
export function googleStart(back, mode) {
  const encoded = encodeURIComponent(back || '/');
  return mode === 'link'
    ? `api/auth/google/start?mode=link&back=${encoded}`
    : `api/auth/google/start?back=${encoded}`;
}

function failure(message, code, status) {
  const error = new Error(message);
  error.code = code;
  if (status !== undefined) error.status = status;
  return error;
}

/** The request function over a given fetch. */
export function makeCall(fetchImpl) {
  return async function call(path, json) {
    const init = { method: 'GET', credentials: 'same-origin', headers: { Accept: 'application/json' } };
    if (json !== undefined) {
      init.method = 'POST';
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(json);
    }
    let answer;
    try {
      answer = await fetchImpl(path, init);
    } catch {
      throw failure(TEXT.offline, 'offline');
    }
    // The desktop program answers in plain text when it cannot reach the
    // service itself; that must read as "no answer", not as a service error.
    const type = (answer.headers.get('Content-Type') || '').toLowerCase();
    if (!type.includes('json')) throw failure(TEXT.noAnswer, 'offline', answer.status);
    let body;
    try {
      body = await answer.json();
    } catch {
      throw failure(TEXT.noAnswer, 'offline', answer.status);
    }
    if (answer.status < 200 || answer.status > 299) {
      const message = body && typeof body.message === 'string' && body.message ? body.message : TEXT.failed;
      throw failure(message, body ? body.error : undefined, answer.status);
    }
    return body;
  };
}

/** GET `path`, or POST `json` to it. */
export const call = (path, json) => makeCall((...a) => globalThis.fetch(...a))(path, json);

// The automatic sign-in after a registration made in this page.
export const SIGNUP_RETRY_AFTER_MS = [30_000, 60_000, 120_000, 240_000];
export const SIGNUP_MAX_ATTEMPTS = 6;
export const SIGNUP_WINDOW_MS = 24 * 60 * 60 * 1000;
export const SIGNUP_MIN_GAP_MS = 15_000;

function element(doc, tag, props = {}, children = []) {
  const e = doc.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'text') e.textContent = v;
    else if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  e.append(...children);
  return e;
}

const mounted = new WeakMap();

/**
 * Mounts the account module on the page (once per document). Options exist for
 * tests: `window`, `fetch`, `now` and `setTimeout`.
 */
export function mountAccount({
  window: win = globalThis.window,
  fetch: fetchImpl = (...a) => globalThis.fetch(...a),
  now = () => Date.now(),
  setTimeout: later = (f, ms) => globalThis.setTimeout(f, ms),
} = {}) {
  const doc = win.document;
  if (mounted.has(doc)) return mounted.get(doc);

  const request = makeCall(fetchImpl);
  const state = {
    me: null,          // the last answer of api/me, or null when it failed
    view: null,
    email: '',         // the address typed in the sign-in or registration form
    signup: null,      // { email, password, at, attempts, lastAttempt, running }
  };
  const signedIn = () => Boolean(state.me && state.me.user);
  const googleEnabled = () => Boolean(state.me && state.me.google && state.me.google.enabled);

  // The return from a sign-in: take it out of the address before anything can
  // copy the address (a reload would otherwise report it again).
  const returned = parseReturn(win.location.search);
  if (returned) {
    win.history.replaceState(win.history.state, '', stripReturn(win.location));
  }

  // Dialog and the header button.
  const dialog = element(doc, 'dialog', { class: 'account-dialog', 'aria-labelledby': 'account-dialog-title' });
  const body = element(doc, 'div', { class: 'account-dialog__body' });
  dialog.append(body);
  const button = element(doc, 'button', {
    type: 'button', class: 'account-button', text: '登录',
    onclick: () => open(signedIn() ? 'account' : 'sign-in'),
  });

  const isOpen = () => dialog.open || dialog.hasAttribute('open');
  const showDialog = () => {
    if (isOpen()) return;
    if (!dialog.isConnected) doc.body.append(dialog);
    if (typeof dialog.showModal === 'function') dialog.showModal();
    else dialog.setAttribute('open', '');
  };
  const close = () => {
    if (typeof dialog.close === 'function') dialog.close();
    else dialog.removeAttribute('open');
  };

  const paintButton = () => {
    const user = state.me && state.me.user;
    button.textContent = user ? (user.name || user.email || '账户') : '登录';
    button.setAttribute('aria-label', user ? '账户' : '登录或注册');
  };

  const back = () => (win.location.pathname + win.location.search) || '/';

  const googleLink = (mode, label) => element(doc, 'p', { class: 'account-google' }, [
    element(doc, 'a', { class: 'button', href: googleStart(back(), mode), 'data-google': mode || 'sign-in', text: label }),
  ]);

  const messageLine = (message) => (message
    ? element(doc, 'p', {
      class: message.error ? 'account-message is-error' : 'account-message',
      role: message.error ? 'alert' : 'status',
      text: message.text,
    })
    : null);

  const header = (title) => [
    element(doc, 'button', { type: 'button', class: 'account-dialog__close', 'aria-label': '关闭', text: '×', onclick: close }),
    element(doc, 'h2', { id: 'account-dialog-title', text: title }),
  ];

  const render = (view, message) => {
    state.view = view;
    const parts = [];
    if (view === 'account') {
      const user = state.me && state.me.user;
      parts.push(...header('账户'), messageLine(message));
      parts.push(element(doc, 'ul', { class: 'account-facts' }, user ? [
        element(doc, 'li', { text: `邮箱：${user.email || '—'}` }),
      ] : [element(doc, 'li', { text: '账户信息暂时读不到。' })]));
      parts.push(element(doc, 'div', { class: 'account-actions' }, [
        element(doc, 'button', { type: 'button', class: 'button', text: '账户设置', onclick: () => open('settings') }),
        element(doc, 'button', { type: 'button', class: 'button', 'data-action': 'sign-out', text: '退出登录', onclick: signOut }),
      ]));
    } else if (view === 'settings') {
      parts.push(...header('账户设置'), messageLine(message));
      if (signedIn()) {
        parts.push(element(doc, 'p', { text: '绑定 Google 账号后，可以用 Google 直接登录这个账户。' }));
        if (googleEnabled()) parts.push(googleLink('link', '绑定 Google 账号'));
      } else {
        parts.push(element(doc, 'p', { text: '登录后可以在这里绑定 Google 账号。' }));
      }
      parts.push(element(doc, 'div', { class: 'account-actions' }, [
        element(doc, 'button', { type: 'button', class: 'button', text: '返回', onclick: () => open(signedIn() ? 'account' : 'sign-in') }),
      ]));
    } else {
      parts.push(...header(view === 'register' ? '注册' : '登录'), messageLine(message));
      parts.push(tabs(view));
      parts.push(form(view));
      if (googleEnabled()) {
        parts.push(element(doc, 'p', { class: 'account-divider', text: '或者' }));
        parts.push(googleLink(undefined, '使用 Google 登录'));
      }
    }
    body.replaceChildren(...parts.filter(Boolean));
  };

  const tabs = (view) => element(doc, 'div', { class: 'account-tabs', role: 'tablist' }, [
    element(doc, 'button', { type: 'button', role: 'tab', 'aria-selected': String(view !== 'register'), text: '登录', onclick: () => render('sign-in') }),
    element(doc, 'button', { type: 'button', role: 'tab', 'aria-selected': String(view === 'register'), text: '注册', onclick: () => render('register') }),
  ]);

  const form = (view) => {
    const email = element(doc, 'input', {
      type: 'email', name: 'email', autocomplete: 'email', required: '', placeholder: 'name@example.com',
      oninput: () => { state.email = email.value; },
    });
    email.value = state.email;
    const password = element(doc, 'input', {
      type: 'password', name: 'password', required: '', minlength: '8',
      autocomplete: view === 'register' ? 'new-password' : 'current-password',
      placeholder: view === 'register' ? '至少 8 位' : '密码',
    });
    const submit = element(doc, 'button', { type: 'submit', class: 'button button--primary', text: view === 'register' ? '注册' : '登录' });
    return element(doc, 'form', {
      class: 'account-form',
      onsubmit: (event) => {
        event.preventDefault();
        submit.disabled = true;
        state.email = email.value;
        const action = view === 'register' ? register : signIn;
        action(email.value.trim(), password.value).finally(() => { submit.disabled = false; });
      },
    }, [
      element(doc, 'label', {}, [element(doc, 'span', { text: '邮箱' }), email]),
      element(doc, 'label', {}, [element(doc, 'span', { text: '密码' }), password]),
      submit,
    ]);
  };

  // Every message draws its view anew, so after a failed request the form
  // gets back the address from `state` (the password is typed again) and the
  // caret goes where the next keystroke belongs: the address when it is
  // missing or the service's error code names it, else the emptied password;
  // in the account view, the sign-out button that failed.
  const fieldToCorrect = (error) => (!state.email.trim() || /email/i.test(String(error.code || ''))
    ? 'input[name="email"]'
    : 'input[name="password"]');
  const failed = (view, error) => {
    render(view, { text: error.message, error: true });
    const next = body.querySelector(view === 'account' ? '[data-action="sign-out"]' : fieldToCorrect(error));
    if (next) next.focus();
  };

  function open(view, message) {
    let target = view;
    if (view === 'settings-or-sign-in') target = signedIn() ? 'settings' : 'sign-in';
    if (view === 'account-or-sign-in') target = signedIn() ? 'account' : 'sign-in';
    render(target, message);
    showDialog();
  }

  const loadMe = () => request('api/me').then(
    (me) => { state.me = me; paintButton(); return me; },
    () => { state.me = null; paintButton(); return null; },
  );

  // The login answer names the user; api/me is asked afresh for the rest
  // (Google). Should api/me fail just then, the login answer still stands.
  const signedInAs = async (answer, email) => {
    const user = (answer && answer.user) || { email };
    state.email = ''; // whoever signs in next starts with an empty form
    const me = await loadMe();
    if (!me || !me.user) state.me = { ...(me || {}), user };
    paintButton();
  };

  async function signIn(email, password) {
    try {
      const answer = await request('api/auth/login', { email, password });
      state.signup = null;
      await signedInAs(answer, email);
      open('account', { text: TEXT.signedIn });
    } catch (error) {
      failed('sign-in', error);
    }
  }

  async function register(email, password) {
    try {
      const answer = await request('api/auth/register', { email, password });
      if (answer && answer.user) {
        await signedInAs(answer, email);
        open('account', { text: TEXT.signedIn });
        return;
      }
      state.signup = { email, password, at: now(), attempts: 0, lastAttempt: -Infinity, running: false };
      for (const ms of SIGNUP_RETRY_AFTER_MS) later(() => signupLogin(), ms);
      render('sign-in', { text: '注册成功。确认邮件已发出，确认后回到这里，会自动为你登录。' });
    } catch (error) {
      failed('register', error);
    }
  }

  async function signOut() {
    try {
      await request('api/auth/logout', {});
      state.me = { ...(state.me || {}), user: null };
      paintButton();
      open('sign-in', { text: '已退出登录。' });
    } catch (error) {
      failed('account', error);
    }
  }

  // Tried when the user comes back to the window (often from the mail
  // program that confirmed the address) and a few times on a timer.
  function signupLogin() {
    const s = state.signup;
    if (!s || signedIn() || s.running) return false;
    const t = now();
    if (s.attempts >= SIGNUP_MAX_ATTEMPTS || t - s.at >= SIGNUP_WINDOW_MS) {
      state.signup = null; // the password is not kept past its use
      return false;
    }
    if (t - s.lastAttempt < SIGNUP_MIN_GAP_MS) return false;
    s.attempts += 1;
    s.lastAttempt = t;
    s.running = true;
    request('api/auth/login', { email: s.email, password: s.password }).then(async (answer) => {
      if (state.signup === s) state.signup = null;
      await signedInAs(answer, s.email);
      open('account', { text: TEXT.signedIn });
    }, () => {
      s.running = false;
    });
    return true;
  }

  win.addEventListener('focus', () => signupLogin());
  doc.addEventListener('visibilitychange', () => {
    if (doc.visibilityState === 'visible') signupLogin();
  });

  const slot = doc.querySelector('[data-account-slot]');
  const place = () => {
    if (slot) slot.append(button);
    else doc.body.prepend(button);
  };
  if (doc.body) place();
  else doc.addEventListener('DOMContentLoaded', place, { once: true });

  const ready = loadMe().then(() => {
    if (!returned) return;
    const outcome = RETURNS[returned];
    open(outcome.view, { text: outcome.text, error: Boolean(outcome.error) });
  });

  const account = { state, ready, open, signupLogin, close };
  mounted.set(doc, account);
  return account;
}
