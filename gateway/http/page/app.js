// The status page: the gateway's own /api/status and /api/tags, drawn with text nodes only
// (names and reasons come from users' files), refreshed every two seconds.
"use strict";

const TEXTS = {
  en: {
    title: "Korvel gateway", channels: "Channels", tags: "Tags", channel: "Channel",
    state: "State", rate: "Values/s", last_failure: "Last failure", tag: "Tag",
    value: "Value", quality: "Quality", age: "Age", address: "Address", reason: "Reason",
    filter: "Filter by channel, tag, address or reason", token: "Access token",
    open: "Open", broker: "Broker", connected: "connected", away: "not connected",
    version: "Version", started: "Started", spool: "Spool", messages: "messages",
    overflow: "lost to a full spool", reload: "Last reload", good: "good", bad: "bad",
    "state.good": "communicating", "state.bad": "no communication",
    "state.port_failed": "port does not open", "state.unknown": "starting",
    never: "never read", unreachable: "The gateway does not answer: ",
    shown: (n, all) => `${n} of ${all} tags shown`, none: "none",
    "overall.good": "Running: every channel communicates",
    "overall.bad": (n) => `Attention: ${n} problem(s)`,
    seconds: (s) => s < 60 ? `${s} s` : s < 3600 ? `${Math.floor(s / 60)} min` : `${Math.floor(s / 3600)} h`,
  },
  zh: {
    title: "Korvel 网关", channels: "通道", tags: "标签", channel: "通道", state: "状态",
    rate: "值/秒", last_failure: "最近的故障", tag: "标签", value: "值", quality: "质量",
    age: "时长", address: "地址", reason: "原因", filter: "按通道、标签、地址或原因筛选",
    token: "访问令牌", open: "打开", broker: "消息服务器", connected: "已连接",
    away: "未连接", version: "版本", started: "启动于", spool: "缓存",
    messages: "条消息", overflow: "因缓存已满而丢失", reload: "最近一次重新加载",
    good: "好", bad: "坏", "state.good": "通信正常", "state.bad": "通信中断",
    "state.port_failed": "端口无法打开", "state.unknown": "正在启动", never: "从未读到",
    unreachable: "网关没有应答：", shown: (n, all) => `显示 ${n} / ${all} 个标签`,
    none: "无", "overall.good": "运行正常：所有通道通信正常",
    "overall.bad": (n) => `注意：${n} 个问题`,
    seconds: (s) => s < 60 ? `${s} 秒` : s < 3600 ? `${Math.floor(s / 60)} 分钟` : `${Math.floor(s / 3600)} 小时`,
  },
};

const languages = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || "en"];
const LANG = languages.some((l) => /^zh\b/i.test(l)) && !/^en\b/i.test(languages[0]) ? "zh" : "en";
const T = TEXTS[LANG];
const REFRESH_MS = 2000;

let token = sessionStorage.getItem("korvel-token") || "";
let tags = [];
let fetchedAt = 0;

function el(tag, text, cls) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (cls) node.className = cls;
  return node;
}

function valueText(value) {
  if (value === null || value === undefined) return "—";
  if (typeof value === "boolean") return value ? "1" : "0";
  return String(value);
}

function translatePage() {
  document.documentElement.lang = LANG === "zh" ? "zh-CN" : "en";
  document.title = T.title;
  document.getElementById("title").textContent = T.title;
  for (const node of document.querySelectorAll("[data-text]")) node.textContent = T[node.dataset.text];
  document.getElementById("filter").placeholder = T.filter;
}

async function get(path) {
  const headers = token ? { Authorization: "Bearer " + token } : {};
  const response = await fetch(path, { headers, cache: "no-store" });
  if (response.status === 401) {
    document.getElementById("auth").hidden = false;
    throw new Error(T.token);
  }
  if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
  return response.json();
}

function drawGateway(status) {
  const box = document.getElementById("gateway");
  box.replaceChildren();
  const problems = status.channels.filter((c) => c.state !== "good").length + (status.broker.connected ? 0 : 1);
  const overall = el("div", problems ? T["overall.bad"](problems) : T["overall.good"],
                     "overall " + (problems ? "bad" : "good"));
  overall.id = "overall";
  overall.dataset.problems = String(problems);
  document.getElementById("overall-box").replaceChildren(overall);
  const item = (label, text, cls) => {
    const span = el("span");
    span.append(el("b", label + ": "), el("span", text, cls));
    box.append(span);
  };
  item(T.broker, `${status.broker.url} — ${status.broker.connected ? T.connected : T.away}`,
       status.broker.connected ? "good" : "away");
  item("client_id", status.client_id);
  item(T.version, status.version);
  item(T.started, status.started);
  if (status.spool) {
    item(T.spool, `${status.spool.messages} ${T.messages}` +
         (status.spool.overflow ? `, ${status.spool.overflow} ${T.overflow}` : ""));
  }
  if (status.reload) item(T.reload, status.reload.text, status.reload.failed ? "bad" : "");
}

function drawChannels(status) {
  const body = document.querySelector("#channels tbody");
  body.replaceChildren();
  for (const c of status.channels) {
    const row = el("tr");
    row.dataset.channel = c.name;
    row.dataset.state = c.state;
    const name = el("td");
    name.append(el("div", c.name), el("small", c.device, "unknown"));
    row.append(name, el("td", T["state." + c.state] || c.state, "state " + c.state),
               el("td", c.values_per_second.toFixed(0), "num"),
               el("td", c.last_failure || T.none, "failure"));
    body.append(row);
  }
}

function drawTags() {
  const filter = document.getElementById("filter").value.trim().toLowerCase();
  const elapsed = fetchedAt ? Math.floor((Date.now() - fetchedAt) / 1000) : 0;
  const body = document.querySelector("#tags tbody");
  const rows = [];
  for (const t of tags) {
    const haystack = `${t.channel}\n${t.name}\n${t.address}\n${t.reason || ""}`.toLowerCase();
    if (filter && !haystack.includes(filter)) continue;
    const row = el("tr");
    row.dataset.tag = `${t.channel}/${t.name}`;
    row.dataset.quality = t.quality;
    const age = t.age_ms === null ? T.never : T.seconds(Math.floor(t.age_ms / 1000) + elapsed);
    row.append(el("td", t.channel, "channel"), el("td", t.name, "name"),
               el("td", valueText(t.value), "value num"),
               el("td", T[t.quality], "quality " + t.quality), el("td", age, "age num"),
               el("td", t.address, "address"), el("td", t.reason || "", "reason"));
    rows.push(row);
  }
  body.replaceChildren(...rows);
  document.getElementById("count").textContent = T.shown(rows.length, tags.length);
}

async function refresh() {
  const problem = document.getElementById("problem");
  try {
    const [status, tagList] = await Promise.all([get("api/status"), get("api/tags")]);
    tags = tagList.tags;
    fetchedAt = Date.now();
    drawGateway(status);
    drawChannels(status);
    drawTags();
    problem.hidden = true;
  } catch (error) {
    problem.textContent = T.unreachable + error.message;
    problem.hidden = false;
  }
}

function start() {
  translatePage();
  const fromLink = /(?:^#|&)token=([^&]+)/.exec(location.hash);
  if (fromLink) {
    token = decodeURIComponent(fromLink[1]);
    sessionStorage.setItem("korvel-token", token);
    history.replaceState(null, "", location.pathname);
  }
  document.getElementById("filter").addEventListener("input", drawTags);
  document.getElementById("token-go").addEventListener("click", () => {
    token = document.getElementById("token").value;
    sessionStorage.setItem("korvel-token", token);
    document.getElementById("auth").hidden = true;
    refresh();
  });
  refresh();
  setInterval(refresh, REFRESH_MS);
}

document.addEventListener("DOMContentLoaded", start);
