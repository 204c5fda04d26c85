"use strict";
// The table of games: filters, search, pages and each game's roms. Every text from the
// data goes into the page as text (textContent), never as markup.
(() => {
  const data = JSON.parse(document.getElementById("report-data").textContent);
  const root = document.getElementById("games");
  if (!data || !root) return;
  const GAME_STATUS = ["Complete", "Incomplete", "Missing"];
  const GAME_CLASS = ["is-complete", "is-incomplete", "is-missing"];
  const ROM_STATUS = ["Verified", "Wrong name", "Missing", "No dump"];
  const ROM_CLASS = ["is-verified", "is-wrong", "is-missing", "is-nodump"];
  const PAGE = 100;
  const games = data.games;
  const several = data.catalogues.length > 1;
  const number = new Intl.NumberFormat("en");
  // A digest comes as base64, to keep a large page small; shown in hex.
  const hex = (base64) => Array.from(atob(base64), (c) => c.charCodeAt(0).toString(16).padStart(2, "0")).join("");

  // Per game: found and expected roms (a nodump rom is not expected) and whether one is
  // under a wrong name, counted once. A rom name that starts with NUL is its game's name
  // and the rest.
  const found = new Uint32Array(games.length);
  const expected = new Uint32Array(games.length);
  const wrong = new Uint8Array(games.length);
  for (let i = 0; i < games.length; i++) {
    for (const rom of games[i][3]) {
      if (rom[0].charCodeAt(0) === 0) rom[0] = games[i][1] + rom[0].slice(1);
      if (rom[2] < 2) found[i]++;
      if (rom[2] !== 3) expected[i]++;
      if (rom[2] === 1) wrong[i] = 1;
    }
  }
  let searchable = null;  // lower-case game and rom names, made at the first search

  const search = document.getElementById("search");
  const catalogue = document.getElementById("catalogue");
  const buttons = Array.from(root.querySelectorAll("[data-filter]"));
  const body = root.querySelector("tbody");
  const shown = document.getElementById("shown");
  const pageText = document.getElementById("page");
  const prev = document.getElementById("prev");
  const next = document.getElementById("next");
  const expanded = new Set();
  let filter = "all";
  let page = 0;
  let list = [];

  if (several) {
    const all = document.createElement("option");
    all.value = "";
    all.textContent = "All catalogues";
    catalogue.append(all);
    data.catalogues.forEach((name, index) => {
      const option = document.createElement("option");
      option.value = String(index);
      option.textContent = name;
      catalogue.append(option);
    });
  } else {
    catalogue.closest(".field").hidden = true;
    for (const cell of root.querySelectorAll(".col-cat")) cell.hidden = true;
  }

  function matchesFilter(i, kind) {
    const status = games[i][2];
    switch (kind) {
      case "complete": return status === 0;
      case "incomplete": return status === 1;
      case "missing": return status === 2;
      case "wrong": return wrong[i] === 1;
      default: return true;
    }
  }

  function update(keepPage) {
    const needle = search.value.trim().toLowerCase();
    if (needle && !searchable) {
      searchable = games.map((g) => (g[1] + "\n" + g[3].map((r) => r[0]).join("\n")).toLowerCase());
    }
    const only = catalogue.value === "" ? -1 : Number(catalogue.value);
    const counts = { all: 0, complete: 0, incomplete: 0, missing: 0, wrong: 0 };
    list = [];
    for (let i = 0; i < games.length; i++) {
      if (only >= 0 && games[i][0] !== only) continue;
      if (needle && !searchable[i].includes(needle)) continue;
      counts.all++;
      counts[["complete", "incomplete", "missing"][games[i][2]]]++;
      if (wrong[i]) counts.wrong++;
      if (matchesFilter(i, filter)) list.push(i);
    }
    for (const button of buttons) {
      button.setAttribute("aria-pressed", String(button.dataset.filter === filter));
      button.querySelector(".count").textContent = number.format(counts[button.dataset.filter]);
    }
    const pages = Math.max(1, Math.ceil(list.length / PAGE));
    if (!keepPage) page = 0;
    page = Math.min(page, pages - 1);
    render(pages);
  }

  function cell(row, text, className, label) {
    const td = document.createElement("td");
    if (className) td.className = className;
    if (label) td.dataset.label = label;
    td.textContent = text;
    row.append(td);
    return td;
  }

  function romsRow(i) {
    const row = document.createElement("tr");
    row.className = "roms-row";
    row.id = "roms-" + i;
    const holder = document.createElement("td");
    holder.colSpan = 4;
    const table = document.createElement("table");
    table.className = "roms";
    const caption = document.createElement("caption");
    caption.className = "visually-hidden";
    caption.textContent = "Roms of " + games[i][1];
    const head = document.createElement("thead");
    const headRow = document.createElement("tr");
    for (const title of ["Rom", "Status", "Found at", "SHA-1"]) {
      const th = document.createElement("th");
      th.scope = "col";
      th.textContent = title;
      headRow.append(th);
    }
    head.append(headRow);
    const rows = document.createElement("tbody");
    for (const rom of games[i][3]) {
      const tr = document.createElement("tr");
      cell(tr, rom[0], "");
      cell(tr, ROM_STATUS[rom[2]], "status " + ROM_CLASS[rom[2]]);
      cell(tr, rom.length > 3 ? rom[3] : "\u2014", "path", "Found at");
      cell(tr, rom[1] ? hex(rom[1]) : "\u2014", "digest", "SHA-1");
      rows.append(tr);
    }
    table.append(caption, head, rows);
    holder.append(table);
    row.append(holder);
    return row;
  }

  function render(pages) {
    const rows = document.createDocumentFragment();
    const start = page * PAGE;
    for (const i of list.slice(start, start + PAGE)) {
      const game = games[i];
      const row = document.createElement("tr");
      const name = document.createElement("td");
      const toggle = document.createElement("button");
      toggle.type = "button";
      toggle.className = "toggle";
      toggle.dataset.game = String(i);
      toggle.setAttribute("aria-expanded", String(expanded.has(i)));
      toggle.setAttribute("aria-controls", "roms-" + i);
      toggle.textContent = game[1];
      name.append(toggle);
      row.append(name);
      const cat = cell(row, data.catalogues[game[0]], "col-cat");
      cat.hidden = !several;
      cell(row, GAME_STATUS[game[2]], "status " + GAME_CLASS[game[2]]);
      cell(row, number.format(found[i]) + " / " + number.format(expected[i]), "num col-roms");
      rows.append(row);
      if (expanded.has(i)) rows.append(romsRow(i));
    }
    body.replaceChildren(rows);
    if (list.length === 0) {
      const row = document.createElement("tr");
      const td = cell(row, "No game matches.", "empty");
      td.colSpan = 4;
      body.append(row);
    }
    const first = list.length === 0 ? 0 : start + 1;
    const last = Math.min(start + PAGE, list.length);
    shown.textContent = "Showing " + number.format(first) + "\u2013" + number.format(last) +
        " of " + number.format(list.length) + " games";
    pageText.textContent = "Page " + number.format(page + 1) + " of " + number.format(pages);
    prev.disabled = page === 0;
    next.disabled = page + 1 >= pages;
    root.dataset.shown = String(list.length);
  }

  body.addEventListener("click", (event) => {
    const toggle = event.target.closest("button.toggle");
    if (!toggle) return;
    const i = Number(toggle.dataset.game);
    const row = toggle.closest("tr");
    if (expanded.delete(i)) {
      row.nextElementSibling?.remove();
      toggle.setAttribute("aria-expanded", "false");
    } else {
      expanded.add(i);
      row.after(romsRow(i));
      toggle.setAttribute("aria-expanded", "true");
    }
  });
  for (const button of buttons) {
    button.addEventListener("click", () => {
      filter = button.dataset.filter;
      update(false);
    });
  }
  let pending = 0;
  search.addEventListener("input", () => {
    clearTimeout(pending);
    pending = setTimeout(() => update(false), games.length > 20000 ? 200 : 60);
  });
  search.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      clearTimeout(pending);
      update(false);
    }
  });
  catalogue.addEventListener("change", () => update(false));
  prev.addEventListener("click", () => { page--; update(true); });
  next.addEventListener("click", () => { page++; update(true); });

  // The report's time in the reader's own time zone.
  const written = document.getElementById("written");
  if (written) {
    const at = new Date(written.getAttribute("datetime"));
    if (!Number.isNaN(at.getTime())) {
      written.textContent = at.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
    }
  }

  root.hidden = false;
  update(false);
  document.documentElement.dataset.ready = String(Math.round(performance.now()));
})();
