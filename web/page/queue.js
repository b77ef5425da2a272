// The queue view: the jobs as a table kept up to date from the event
// stream, the form that adds a URL, and the buttons of each job.
"use strict";
(function (Q) {
  let events = null;
  let timer = null;
  let pending = null;
  let canRetry = false;
  let lastJobs = [];
  // Jobs that left the queue while the page watched, by id, newest last:
  // the listing no longer has them, the events told how they ended.
  const ended = new Map();
  const kEndedKept = 50;

  function sizeText(n) {
    if (n === null || n === undefined) return "";
    const units = ["B", "KiB", "MiB", "GiB", "TiB"];
    let i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    return (i === 0 ? String(n) : n.toFixed(1)) + " " + units[i];
  }

  function durationText(s) {
    s = Math.round(s);
    if (s < 60) return s + " s";
    if (s < 3600) return Math.floor(s / 60) + " min " + (s % 60) + " s";
    return Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min";
  }

  // A field the daemon does not give yet is unknown; null means nothing to say.
  function field(job, name, format) {
    if (!(name in job)) return "unknown";
    return job[name] === null ? "" : format(job[name]);
  }

  function cell(row, label, content, className) {
    const td = Q.element("td", typeof content === "string" ? content : undefined, { "data-label": label });
    if (typeof content !== "string" && content) td.appendChild(content);
    if (className) td.className = className;
    row.appendChild(td);
    return td;
  }

  function sizeCell(job) {
    const box = document.createElement("div");
    const total = "total" in job ? job.total : null;
    box.appendChild(Q.element("span", sizeText(job.bytes) + (total ? " of " + sizeText(total) : "")));
    if (total && job.bytes !== null) {
      const bar = Q.element("progress", null, { max: String(total), value: String(Math.min(job.bytes, total)) });
      bar.setAttribute("aria-label", "progress of " + job.id);
      box.appendChild(bar);
    } else if (job.status === "active") {
      box.appendChild(Q.element("progress", null, { "aria-label": "progress of " + job.id }));
    }
    return box;
  }

  function reasonText(job) {
    if ("reason" in job) return job.reason === null ? "" : String(job.reason);
    return job.exit !== null && job.exit !== undefined ? "exit code " + job.exit : "unknown";
  }

  function button(job, action, label) {
    const b = Q.element("button", label, { type: "button", "data-action": action, "data-id": job.id });
    b.setAttribute("aria-label", label + " " + job.url);
    b.addEventListener("click", async function () {
      if (action === "delete" && !window.confirm("Delete the job " + job.url + "?")) return;
      b.disabled = true;
      try {
        await Q.api("POST", "/api/v1/jobs/" + encodeURIComponent(job.id) + "/" + action);
        Q.say(label + ": " + job.url);
      } catch (e) {
        Q.say(e.message, true);
      }
      Q.refreshJobs();
    });
    return b;
  }

  function endedRow(job) {
    const row = Q.element("tr", null, { "data-id": job.id, "data-status": job.status });
    cell(row, "Status", job.status, "status-" + job.status);
    cell(row, "User", job.user);
    cell(row, "URL", Q.element("span", job.url), "url");
    cell(row, "Size", sizeText(job.bytes));
    cell(row, "Speed", "");
    cell(row, "ETA", "");
    cell(row, "Reason", job.reason || "");
    const dismiss = Q.element("button", "Dismiss", { type: "button", "data-action": "dismiss" });
    dismiss.setAttribute("aria-label", "Dismiss " + job.url);
    dismiss.addEventListener("click", function () { ended.delete(job.id); render(lastJobs); });
    cell(row, "Actions", dismiss, "actions");
    return row;
  }

  // Rows are kept while their job shows the same, so that the keyboard's
  // focus and a pointer on a button stay; a changed row is replaced and gets
  // the focus back on the same button.
  let rowsById = new Map();

  function jobRow(job) {
    const row = Q.element("tr", null, { "data-id": job.id, "data-status": job.status });
    cell(row, "Status", job.status, "status-" + job.status);
    cell(row, "User", job.user);
    const url = document.createElement("div");
    url.appendChild(Q.element("span", job.url));
    if (job.desc) url.appendChild(Q.element("small", job.desc));
    cell(row, "URL", url, "url");
    cell(row, "Size", sizeCell(job));
    cell(row, "Speed", field(job, "speed", function (v) { return sizeText(v) + "/s"; }));
    cell(row, "ETA", field(job, "eta", durationText));
    cell(row, "Reason", reasonText(job));
    const actions = document.createElement("div");
    if (job.status === "holded") actions.appendChild(button(job, "release", "Release"));
    else actions.appendChild(button(job, "hold", "Hold"));
    if (canRetry && job.status === "suspended") actions.appendChild(button(job, "retry", "Retry"));
    actions.appendChild(button(job, "delete", "Delete"));
    cell(row, "Actions", actions, "actions");
    return row;
  }

  function render(jobs) {
    lastJobs = jobs;
    const body = document.querySelector("#jobs tbody");
    const focused = document.activeElement;
    const focusedRow = focused && body.contains(focused) ? focused.closest("tr") : null;
    const focusedAction = focused ? focused.getAttribute("data-action") : null;
    const next = new Map();
    const rows = [];
    const listed = new Set(jobs.map(function (j) { return j.id; }));
    const wanted = jobs.map(function (job) { return [job.id, JSON.stringify([job, canRetry]), jobRow, job]; });
    for (const job of ended.values())
      if (!listed.has(job.id)) wanted.push([job.id, JSON.stringify(["ended", job]), endedRow, job]);
    for (const [id, signature, make, job] of wanted) {
      const kept = rowsById.get(id);
      const row = kept && kept.signature === signature ? kept.row : make(job);
      next.set(id, { row: row, signature: signature });
      rows.push(row);
    }
    const same = rows.length === body.children.length &&
      rows.every(function (row, i) { return body.children[i] === row; });
    if (!same) body.replaceChildren.apply(body, rows);
    if (focusedRow && !body.contains(focusedRow)) {
      const again = next.get(focusedRow.getAttribute("data-id"));
      const target = again && again.row.querySelector("[data-action=" + focusedAction + "]");
      if (target) target.focus();
    }
    rowsById = next;
    document.getElementById("no-jobs").hidden = rows.length > 0;
  }

  Q.refreshJobs = async function () {
    try {
      const listing = await Q.api("GET", "/api/v1/jobs");
      render(listing.jobs);
      // Bytes grow without events, and a job may start between an event
      // and the listing it asks for: a queue with jobs is asked about often.
      schedule(listing.jobs.length > 0 ? 2000 : 15000);
    } catch (e) {
      if (e.status !== 401) { Q.say(e.message, true); schedule(5000); }
    }
  };

  function schedule(ms) {
    clearTimeout(timer);
    timer = setTimeout(Q.refreshJobs, ms);
  }

  // A job's last event says how it left the queue.
  function note(message) {
    let event;
    try { event = JSON.parse(message.data); } catch (e) { return; }
    if (!event.job || (event.event !== "finished" && event.event !== "deleted")) return;
    const status = event.event === "deleted" ? "deleted" : event.status === 1 ? "completed" : "failed";
    ended.delete(event.job);
    ended.set(event.job, { id: event.job, user: event.user, url: event.url, status: status,
      bytes: event.bytes === undefined ? null : event.bytes,
      reason: status === "failed" && event.exit !== null && event.exit !== undefined ? "exit code " + event.exit : "" });
    while (ended.size > kEndedKept) ended.delete(ended.keys().next().value);
  }

  // Many events at once make one refresh.
  function soon(message) {
    note(message);
    if (pending) return;
    pending = setTimeout(function () { pending = null; Q.refreshJobs(); Q.refreshStatus(); }, 250);
  }

  // The daemon's status line; answers the status (null when unknown).
  Q.refreshStatus = async function () {
    const status = document.getElementById("daemon-status");
    try {
      const s = await Q.api("GET", "/api/v1/status");
      canRetry = !!s.retry;
      status.textContent = s.reachable
        ? "daemon " + (s.version || "") + ", " + s.running + " running" + (s.limit ? " of " + s.limit : "")
        : "the daemon does not answer";
      return s;
    } catch (e) {
      status.textContent = "";
      return null;
    }
  };

  Q.startLive = async function () {
    Q.stopLive();
    Q.refreshJobs();
    const s = await Q.refreshStatus();
    // Without an event log the listing is asked for now and then instead.
    if (s && s.events && Q.user) {
      events = new EventSource("/api/v1/events");
      events.onmessage = soon;
    }
  };

  Q.stopLive = function () {
    if (events) events.close();
    events = null;
    clearTimeout(timer);
  };

  document.getElementById("add-form").addEventListener("submit", async function (event) {
    event.preventDefault();
    const form = event.target;
    const job = { url: form.url.value.trim() };
    for (const name of ["desc", "path", "email", "confirm", "action", "sha256", "user"]) {
      const value = form[name].value.trim();
      if (value !== "") job[name] = value;
    }
    try {
      const added = await Q.api("POST", "/api/v1/jobs", job);
      Q.refreshStatus();
      Q.say("Added " + job.url + " as " + added.id + ".");
      form.reset();
      form.querySelector("details").open = false;
      Q.refreshJobs();
    } catch (e) {
      Q.say(e.message, true);
    }
  });
})(window.Qarvel);
