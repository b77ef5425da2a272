// The one way the page talks to the server: JSON in and out, the session's
// CSRF token on every change, errors turned into messages.
"use strict";
window.Qarvel = window.Qarvel || {};
(function (Q) {
  Q.csrf = "";

  Q.say = function (text, isError) {
    const message = document.getElementById("message");
    message.textContent = text || "";
    message.className = isError ? "error" : "";
  };

  // Resolves with the answer's JSON; rejects with an Error whose message
  // is the server's (and whose status is the HTTP status).
  Q.api = async function (method, path, body) {
    const headers = { "Accept": "application/json" };
    if (method !== "GET") headers["X-Qarvel-CSRF"] = Q.csrf;
    if (body !== undefined) headers["Content-Type"] = "application/json";
    let response;
    try {
      response = await fetch(path, {
        method: method, headers: headers, credentials: "same-origin",
        body: body === undefined ? undefined : JSON.stringify(body),
      });
    } catch (e) {
      const error = new Error("the server cannot be reached");
      error.status = 0;
      throw error;
    }
    let data = null;
    try { data = await response.json(); } catch (e) { data = null; }
    if (!response.ok) {
      const error = new Error((data && data.error) || ("the server answered " + response.status));
      error.status = response.status;
      if (response.status === 401 && Q.onLoggedOut) Q.onLoggedOut();
      throw error;
    }
    return data;
  };

  // A new element with text (never markup) and attributes.
  Q.element = function (tag, text, attributes) {
    const e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    for (const name in attributes || {}) e.setAttribute(name, attributes[name]);
    return e;
  };
})(window.Qarvel);
