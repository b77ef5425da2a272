// The history view: finished jobs from the history file, with filters.
"use strict";
(function (Q) {
  function sizeText(n) {
    if (n < 1024) return n + " B";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KiB";
    return (n / 1048576).toFixed(1) + " MiB";
  }

  function timeText(t) { return t ? t.replace("T", " ").replace("Z", " UTC") : ""; }

  Q.refreshHistory = async function () {
    const form = document.getElementById("history-form");
    const query = new URLSearchParams();
    for (const name of ["user", "since", "until", "status"]) {
      const value = form[name].value.trim();
      if (value !== "") query.set(name, value);
    }
    try {
      const answer = await Q.api("GET", "/api/v1/history?" + query.toString());
      const rows = [];
      for (const r of answer.records.slice().reverse()) {
        const row = document.createElement("tr");
        const cells = [["User", r.user], ["File", r.file], ["Status", r.status], ["Size", sizeText(r.bytes)],
          ["Seconds", r.total_seconds === null ? "" : Math.round(r.total_seconds)],
          ["Begin", timeText(r.begin)], ["End", timeText(r.end)]];
        for (const [label, text] of cells) row.appendChild(Q.element("td", text, { "data-label": label }));
        rows.push(row);
      }
      const body = document.querySelector("#records tbody");
      body.replaceChildren.apply(body, rows);
      document.getElementById("no-records").hidden = rows.length > 0;
    } catch (e) {
      Q.say(e.message, true);
    }
  };

  document.getElementById("history-form").addEventListener("submit", function (event) {
    event.preventDefault();
    Q.refreshHistory();
  });
})(window.Qarvel);
