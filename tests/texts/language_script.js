(() => {
  const say = v => { if (v) fetch('/__shell/language', { method: 'POST', body: v }).catch(() => {}); };
  document.addEventListener('shared:language', e => say(e.detail && e.detail.language));
  addEventListener('DOMContentLoaded', () => setTimeout(() => say(document.documentElement.lang), 0));
})();