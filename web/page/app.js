// Starts the page: the session if there is one, else the login form; the
// switch between the queue and the history.
"use strict";
(function (Q) {
  function show(view) {
    const queue = view === "queue";
    document.getElementById("queue-view").hidden = !queue;
    document.getElementById("history-view").hidden = queue;
    document.getElementById("show-queue").setAttribute("aria-pressed", String(queue));
    document.getElementById("show-history").setAttribute("aria-pressed", String(!queue));
    if (!queue) Q.refreshHistory();
  }

  document.getElementById("show-queue").addEventListener("click", function () { show("queue"); });
  document.getElementById("show-history").addEventListener("click", function () { show("history"); });

  Q.onLoggedIn = function () {
    show("queue");
    Q.startLive();
  };

  Q.api("GET", "/api/v1/session").then(Q.showSession, function () { Q.showSession(null); });
})(window.Qarvel);
