// The login form and the session: who is logged in, logging out.
"use strict";
(function (Q) {
  Q.user = null;

  Q.showSession = function (session) {
    Q.user = session;
    Q.csrf = session ? session.csrf : "";
    document.getElementById("login-view").hidden = !!session;
    document.getElementById("app-view").hidden = !session;
    document.getElementById("logout").hidden = !session;
    document.getElementById("who").textContent = session
      ? session.user + (session.operator ? " (operator)" : "") : "";
    document.getElementById("add-user").hidden = !(session && session.operator);
    document.getElementById("history-user").hidden = !(session && session.operator);
    if (session && Q.onLoggedIn) Q.onLoggedIn();
    if (!session) document.querySelector("#login-form input[name=user]").focus();
  };

  Q.onLoggedOut = function () {
    if (Q.stopLive) Q.stopLive();
    Q.showSession(null);
  };

  document.getElementById("login-form").addEventListener("submit", async function (event) {
    event.preventDefault();
    const form = event.target;
    try {
      const session = await Q.api("POST", "/api/v1/login",
        { user: form.user.value, password: form.password.value });
      form.password.value = "";
      Q.say("");
      Q.showSession(session);
    } catch (e) {
      Q.say(e.message, true);
    }
  });

  document.getElementById("logout").addEventListener("click", async function () {
    try { await Q.api("POST", "/api/v1/logout"); } catch (e) { /* logged out anyway */ }
    Q.onLoggedOut();
    Q.say("Logged out.");
  });
})(window.Qarvel);
