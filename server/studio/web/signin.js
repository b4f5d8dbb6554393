'use strict';
// The sign-in page: posts the name and password as JSON, then goes where the visitor wanted to go.
(function () {
  const base = document.querySelector('meta[name="qiro-base"]').content;
  const form = document.getElementById('signin');
  const error = document.getElementById('signin-error');
  const submit = document.getElementById('signin-submit');

  function target() {
    const next = new URLSearchParams(location.search).get('next');
    // Only a path of this studio: never another site.
    if (next && next.startsWith(base + '/studio/') && !next.startsWith('//')) return next;
    return base + '/studio/';
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    error.hidden = true;
    const name = form.name.value.trim();
    const password = form.password.value;
    if (!name || !password) {
      error.textContent = 'Enter your name and password.';
      error.hidden = false;
      (name ? form.password : form.name).focus();
      return;
    }
    submit.disabled = true;
    try {
      const reply = await fetch(base + '/studio/api/signin', {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({name, password}),
        credentials: 'same-origin',
      });
      if (reply.ok) {
        location.assign(target());
        return;
      }
      const body = await reply.json().catch(() => ({}));
      error.textContent = body.error || ('Sign-in failed (' + reply.status + ').');
      error.hidden = false;
      form.password.select();
    } catch (e) {
      error.textContent = 'The server does not answer.';
      error.hidden = false;
    } finally {
      submit.disabled = false;
    }
  });
})();
