// The control page in a real browser: Debian's chromium, headless, driven by playwright-core
// against the real control server (the steuerprobe program) in a temporary home.
//   node seite.mjs STEUERPROBE [BILD.png]
// With BILD.png the page is photographed after loading.
import { chromium } from "playwright-core";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const [probe, bild] = process.argv.slice(2);
assert.ok(probe, "Aufruf: node seite.mjs STEUERPROBE [BILD.png]");

const heim = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-seite-"));
const daten = path.join(heim, ".local/share/Orvane");
const werkzeuge = path.join(heim, "werkzeuge");
fs.mkdirSync(daten, { recursive: true });
fs.mkdirSync(werkzeuge);

function tag(vorTagen) {
  const d = new Date();
  d.setDate(d.getDate() - vorTagen);
  const zwei = n => String(n).padStart(2, "0");
  return d.getFullYear() + "-" + zwei(d.getMonth() + 1) + "-" + zwei(d.getDate());
}

// Today 270 s in three dictations; a few earlier days for the chart.
const liste = [
  [0, "09:00:00", 120, 0.006, 40], [0, "10:00:00", 90, 0.0045, 30], [0, "11:00:00", 60, 0.003, 20],
  [3, "12:00:00", 300, 0.015, 100], [9, "12:00:00", 600, 0.03, 200], [20, "12:00:00", 180, 0.009, 60],
].map(([t, zeit, sek, usd, w]) => `${tag(t)}T${zeit}\t${sek}\t\t\t${usd.toFixed(6)}\t${w}\n`).join("");
fs.writeFileSync(path.join(daten, "verbrauch.tsv"), liste);
fs.writeFileSync(path.join(daten, "einstellungen.json"),
  JSON.stringify({ kontingent_stunden: 1.0, stil: "", fachwoerter: ["Orvane"] }, null, 2));

const geoeffnet = path.join(heim, "geoeffnet.txt");
const skript = (name, inhalt) => fs.writeFileSync(path.join(werkzeuge, name), "#!/bin/sh\n" + inhalt + "\n", { mode: 0o755 });
skript("xdg-open", `printf '%s\\n' "$1" >> '${geoeffnet}'`);
skript("cp", "echo 'cp: Platte voll' >&2; exit 1");

// A loopback OpenAI-compatible endpoint for the connection check: it records each request and
// answers from a list, in order.
const dienstAnfragen = [];
const dienstAntworten = [];
const dienst = http.createServer((anfrage, antwort) => {
  const teile = [];
  anfrage.on("data", d => teile.push(d));
  anfrage.on("end", () => {
    dienstAnfragen.push({ methode: anfrage.method, pfad: anfrage.url, kopf: anfrage.headers,
                          koerper: Buffer.concat(teile).toString("latin1") });
    const [status, koerper] = dienstAntworten.shift() || [500, JSON.stringify({ error: { message: "keine Antwort vorgesehen" } })];
    antwort.writeHead(status, { "Content-Type": "application/json" });
    antwort.end(koerper);
  });
});
await new Promise(fertig => dienst.listen(0, "127.0.0.1", fertig));
const dienstAdresse = "http://127.0.0.1:" + dienst.address().port + "/v1";

// The value of one text field of a multipart/form-data body.
function formfeld(koerper, name) {
  const m = koerper.match(new RegExp('Content-Disposition: form-data; name="' + name + '"\r\n\r\n([^\r]*)\r\n'));
  return m ? m[1] : undefined;
}

// A sound server of the test's own for the microphone section: the output "stumm", the output
// "lautsprecher", and a microphone that hears "stumm" (the default input). A steady stream of
// silence keeps the null sink's monitor delivering at once. The control server finds it through
// PULSE_SERVER.
const tonOrdner = path.join(heim, "ton");
fs.mkdirSync(tonOrdner, { mode: 0o700 });
fs.writeFileSync(path.join(tonOrdner, "start.pa"),
  `load-module module-native-protocol-unix socket=${tonOrdner}/native auth-anonymous=1\n` +
  "load-module module-null-sink sink_name=stumm rate=48000\n" +
  "load-module module-null-sink sink_name=lautsprecher sink_properties=device.description=Lautsprecher\n" +
  "load-module module-remap-source master=stumm.monitor source_name=tischmikro source_properties=device.description=Tischmikrofon\n" +
  "set-default-sink stumm\nset-default-source tischmikro\n");
const tonUmgebung = { ...process.env, HOME: heim, XDG_RUNTIME_DIR: tonOrdner, PULSE_SERVER: "unix:" + path.join(tonOrdner, "native") };
const tonServer = spawn("pulseaudio", ["-n", "-F", path.join(tonOrdner, "start.pa"), "--daemonize=no", "--exit-idle-time=-1",
  "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes", "--realtime=no", "--high-priority=no", "--log-target=stderr"],
  { env: tonUmgebung, stdio: "ignore" });
function pactl(...argumente) {
  return new Promise(fertig => {
    const p = spawn("pactl", argumente, { env: tonUmgebung, stdio: ["ignore", "pipe", "ignore"] });
    let aus = "";
    p.stdout.on("data", d => { aus += d; });
    p.on("close", status => fertig({ status, aus }));
  });
}
for (let i = 0; i < 100 && (await pactl("info")).status !== 0; i++) await new Promise(r => setTimeout(r, 100));
const stille = spawn("pacat", ["--playback", "--raw", "--latency-msec=20", "--device=stumm", "/dev/zero"], { env: tonUmgebung, stdio: "ignore" });
process.env.PULSE_SERVER = tonUmgebung.PULSE_SERVER;

const server = spawn(probe, [], {
  env: { ...process.env, HOME: heim, TMPDIR: heim, PATH: werkzeuge + ":" + process.env.PATH },
  stdio: ["pipe", "pipe", "inherit"],
});
let ausgabe = "";
server.stdout.on("data", d => { ausgabe += d; });
const adresse = await new Promise((fertig, fehler) => {
  const zeit = setTimeout(() => fehler(new Error("Die Steuerprobe nennt keine Adresse.")), 20000);
  server.stdout.on("data", () => {
    const zeile = ausgabe.split("\n")[0];
    if (ausgabe.includes("\n")) { clearTimeout(zeit); fertig(zeile); }
  });
});

// Without the background services chromium would try to reach the network at every start.
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
const seitenfehler = [];
let bestanden = 0;
async function schritt(name, f) {
  await f();
  bestanden += 1;
  console.log("ok - " + name);
}

try {
  const page = await browser.newPage({ viewport: { width: 940, height: 640 } });
  page.on("pageerror", e => { seitenfehler.push(e.message); console.log("Seitenfehler: " + e.message); });
  const konsolenfehler = [];
  page.on("console", m => { if (m.type() === "error") konsolenfehler.push(m.text()); });
  const eigen = adresse.slice(0, adresse.indexOf("/?") + 1);
  const fremd = [];
  page.on("request", r => { if (!r.url().startsWith(eigen)) fremd.push(r.url()); });

  await schritt("Seite lädt mit dem Schlüssel und zeigt den Verbrauch", async () => {
    await page.goto(adresse);
    await page.waitForFunction(() => document.getElementById("heute-min").textContent !== "–");
    assert.equal(await page.textContent("#heute-min"), "4,5");
    assert.equal(await page.textContent("#gesamt-min"), "22,5");
    assert.match(await page.textContent("#heute-rest"), /^3 Diktate · 90 Wörter · \$0,0135/);
    assert.match(await page.textContent("#dienst"), /Dienst nicht erreichbar: nicht eingerichtet/);
    assert.equal(await page.locator("#tage rect").count(), 30);
    const hoehe = await page.locator("#tage rect").last().getAttribute("height");
    assert.ok(Number(hoehe) > 0, "der Balken von heute fehlt");
    assert.equal(await page.locator("#tage rect").nth(28).getAttribute("height"), "0.0");
    assert.equal(await page.isVisible("#meldung"), false);
    assert.equal(await page.inputValue("#e-fachwoerter"), "Orvane");
    assert.equal(await page.inputValue("#e-schnittstelle"), "orvane");
    assert.equal(await page.inputValue("#e-modell"), "whisper-1");
    assert.equal(await page.inputValue("#e-preis_minute"), "0,006");
  });
  if (bild) {
    await page.screenshot({ path: bild, fullPage: true });
    console.log("Bild: " + bild);
  }

  await schritt("Zuletzt diktiert: die Einträge mit Kopieren, die Suche ab elf, Löschen und ein kaputter Verlauf", async () => {
    const verlaufDatei = path.join(daten, "verlauf.json");
    const eintraege = Array.from({ length: 12 }, (_, i) => ({
      zeit: "2026-12-16 09:" + String(59 - i).padStart(2, "0") + ":00",
      text: i === 0 ? "Grüße an Jürgen aus dem Büro" : "Notiz Nummer " + i,
      woerter: i === 0 ? 6 : 3,
      ablage: i === 1 ? "kopiert" : "eingefuegt",
    }));
    fs.writeFileSync(verlaufDatei, JSON.stringify({ verlauf: eintraege }), { mode: 0o600 });
    await page.waitForFunction(() => document.querySelectorAll("#verlauf-liste li").length === 12, null, { timeout: 10000 });
    const erster = page.locator("#verlauf-liste li").first();
    assert.match(await erster.textContent(), /^Grüße an Jürgen aus dem Büro2026-12-16 09:59:00 · 6 Wörter · eingefügt/);
    assert.match(await page.locator("#verlauf-liste li").nth(1).textContent(), /in der Zwischenablage/);
    assert.equal(await page.isVisible("#verlauf-suche"), true);
    await page.fill("#verlauf-suche", "jürgen");
    assert.equal(await page.locator("#verlauf-liste li").count(), 1);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: eigen.slice(0, -1) });
    await page.locator("#verlauf-liste li button").click();
    await page.waitForFunction(() => document.getElementById("verlauf-stand").textContent === "Kopiert.");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Grüße an Jürgen aus dem Büro");
    await page.fill("#verlauf-suche", "gibt es nicht");
    assert.equal(await page.locator("#verlauf-liste li").count(), 0);
    assert.equal(await page.textContent("#verlauf-leer"), "Kein Eintrag passt zur Suche.");
    await page.fill("#verlauf-suche", "");
    assert.equal(await page.locator("#verlauf-liste li").count(), 12);
    page.once("dialog", d => d.accept());
    await page.click("#verlauf-loeschen");
    await page.waitForFunction(() => document.querySelectorAll("#verlauf-liste li").length === 0);
    assert.equal(fs.existsSync(verlaufDatei), false);
    assert.equal(await page.isVisible("#verlauf-suche"), false);
    assert.equal(await page.textContent("#verlauf-leer"), "Noch kein Text.");
    // A foreign file is set aside; the page names it and keeps working.
    fs.writeFileSync(verlaufDatei, "{\"ganz\": \"fremd\"}", { mode: 0o600 });
    await page.waitForFunction(() => /beiseite/.test(document.getElementById("verlauf-hinweis").textContent), null,
      { timeout: 10000 });
    assert.ok(fs.readdirSync(daten).some(n => n.startsWith("verlauf.json.kaputt-")));
    assert.equal(await page.locator("#verlauf-liste li").count(), 0);
    assert.equal(await page.isVisible("#meldung"), false);
  });

  await schritt("Die Freigaben stehen je Recht mit Stand und Weg", async () => {
    // Without a desktop layer (the probe) every permission is missing and names no way.
    await page.waitForFunction(() => document.querySelectorAll("#rechte-stand div").length === 3);
    assert.deepEqual(await page.locator("#rechte-stand div").allTextContents(),
      ["Tastatur: fehlt", "Tastendruck: fehlt", "Mikrofon: fehlt"]);
    // The ways of a Wayland session, as the program answers them; text stays text.
    const zweite = await browser.newPage();
    await zweite.route("**/api/system*", async r => {
      const echt = await r.fetch();
      const wert = await echt.json();
      wert.rechte = [
        { name: "Tastatur", frei: true, weg: "Wayland: Fernbefehle (sprechwerk --taste-unten/--taste-oben)" },
        { name: "Tastendruck", frei: false, weg: "Wayland: <b>kein</b> Tastendruck" },
        { name: "Mikrofon", frei: true, weg: "Tonserver (PulseAudio)" },
      ];
      await r.fulfill({ response: echt, json: wert });
    });
    await zweite.goto(adresse);
    await zweite.waitForFunction(() => document.querySelectorAll("#rechte-stand div").length === 3);
    assert.deepEqual(await zweite.locator("#rechte-stand div").allTextContents(), [
      "Tastatur: da — Wayland: Fernbefehle (sprechwerk --taste-unten/--taste-oben)",
      "Tastendruck: fehlt — Wayland: <b>kein</b> Tastendruck",
      "Mikrofon: da — Tonserver (PulseAudio)",
    ]);
    assert.equal(await zweite.locator("#rechte-stand b").count(), 0);
    await zweite.close();
  });

  await schritt("Fn zeigt den Hinweis, andere Tasten nicht", async () => {
    await page.selectOption("#e-taste", "fn");
    assert.equal(await page.isVisible("#fn-hinweis"), true);
    await page.selectOption("#e-taste", "ctrl");
    assert.equal(await page.isVisible("#fn-hinweis"), false);
  });

  await schritt("Die Tastenwahl kommt vom Programm, Fn heißt „wirkt hier nicht“, Einzeltasten haben ihren Hinweis", async () => {
    const wahl = await page.$$eval("#e-taste option", os => os.map(o => [o.value, o.textContent]));
    assert.deepEqual(wahl[0], ["ctrl_r", "Control rechts"]);
    assert.ok(wahl.some(([w, t]) => w === "fn" && t === "Fn (wirkt hier nicht)"));
    assert.ok(wahl.some(([w, t]) => w === "Scroll_Lock" && t === "Rollen"));
    assert.match(await page.textContent("#fn-hinweis"), /^Achtung: Die Fn-Taste erreicht unter X11 keine Programme/);
    assert.equal(await page.textContent("#fn-stand"), "erreicht unter X11 keine Programme");
    await page.selectOption("#e-taste", "F8");
    assert.equal(await page.isVisible("#einzeln-hinweis"), true);
    assert.match(await page.textContent("#einzeln-hinweis"), /erreicht auch das Programm im Vordergrund/);
    await page.selectOption("#e-taste", "ctrl");
    assert.equal(await page.isVisible("#einzeln-hinweis"), false);
    assert.equal(await page.isVisible("#bindung"), false);
  });

  await schritt("Taste aufnehmen: ohne Mithörer ein Satz, mit Mithörer die Taste mit Namen, gespeichert", async () => {
    await page.click("#taste-aufnehmen");
    await page.waitForSelector("#aufnahme-ergebnis.warnung");
    assert.equal(await page.textContent("#aufnahme-ergebnis"), "Es läuft kein Tastatur-Mithörer, der eine Taste sehen könnte.");
    // The program's listener as it answers: waiting, then the key.
    const zweite = await browser.newPage();
    let fragen = 0;
    await zweite.route("**/api/taste-aufnehmen*", async r => {
      fragen += 1;
      await r.fulfill({ json: fragen < 3 ? { wartet: true } : { code: "Pause", name: "Pause" } });
    });
    await zweite.goto(adresse);
    await zweite.waitForSelector("#taste-aufnehmen");
    await zweite.click("#taste-aufnehmen");
    await zweite.waitForFunction(() => document.getElementById("aufnahme-ergebnis").textContent !== "" &&
      !document.getElementById("aufnahme-ergebnis").textContent.startsWith("Jetzt"));
    assert.equal(await zweite.textContent("#aufnahme-ergebnis"), "Aufgenommen: Pause");
    assert.equal(await zweite.textContent("#gespeichert"), "Gespeichert.");
    assert.equal(await zweite.inputValue("#e-taste"), "Pause");
    assert.equal(JSON.parse(fs.readFileSync(path.join(daten, "einstellungen.json"), "utf8")).taste, "Pause");
    await zweite.close();
  });

  await schritt("Eine unbekannte Taste weist das Programm beim Speichern ab", async () => {
    // On a page of its own: the refused request is the one failure this page shows.
    const zweite = await browser.newPage();
    await zweite.goto(adresse);
    await zweite.waitForSelector("#e-taste");
    await zweite.$eval("#e-taste", el => { el.add(new Option("Hyper", "Hyper_Q")); el.value = "Hyper_Q"; });
    await zweite.click("#speichern");
    await zweite.waitForFunction(() => document.getElementById("speichern-fehler").textContent !== "");
    assert.match(await zweite.textContent("#speichern-fehler"), /\(400\): Die Taste „Hyper_Q" kann nicht auslösen\./);
    assert.match(await zweite.textContent("#f-taste"), /Die Taste „Hyper_Q" kann nicht auslösen/);
    assert.equal(await zweite.getAttribute("#e-taste", "aria-invalid"), "true");
    assert.equal(JSON.parse(fs.readFileSync(path.join(daten, "einstellungen.json"), "utf8")).taste, "Pause");
    await zweite.close();
    // The first page still holds the key it loaded (the default, the file had none): the key goes
    // from the file by hand, so that page's later save of its own key change meets no conflict.
    const datei = path.join(daten, "einstellungen.json");
    const gespeichert = JSON.parse(fs.readFileSync(datei, "utf8"));
    delete gespeichert.taste;
    fs.writeFileSync(datei, JSON.stringify(gespeichert));
  });

  await schritt("Wayland nur mit Fernbefehlen: die Seite zeigt die Tastenkürzel für die gewählte Taste", async () => {
    const zweite = await browser.newPage();
    await zweite.route("**/api/system*", async r => {
      const echt = await r.fetch();
      const wert = await echt.json();
      wert.sitzung = "wayland";
      wert.mithoerer = false;
      await r.fulfill({ response: echt, json: wert });
    });
    await zweite.goto(adresse);
    await zweite.waitForSelector("#e-taste");
    await zweite.selectOption("#e-taste", "ctrl_r");
    assert.equal(await zweite.isVisible("#taste-aufnehmen"), false);
    assert.equal(await zweite.isVisible("#bindung"), true);
    const text = await zweite.textContent("#bindung");
    assert.match(text, /bindsym --no-repeat Control_R exec sprechwerk --taste-unten/);
    assert.match(text, /bindsym --release Control_R exec sprechwerk --taste-oben/);
    await zweite.selectOption("#e-taste", "F8");
    assert.match(await zweite.textContent("#bindung"), /bindr = , F8, exec, sprechwerk --taste-oben/);
    assert.equal(await zweite.textContent("#fn-stand"), "erreicht unter Wayland keine Programme");
    await zweite.close();
  });

  await schritt("Die Schnittstelle wechselt die Hinweise zu Adresse und Schlüssel", async () => {
    assert.equal(await page.isVisible("#h-server_token"), false);
    assert.match(await page.textContent("#h-server"), /dienst\.example/);
    await page.selectOption("#e-schnittstelle", "openai");
    assert.equal(await page.textContent("#h-server_token"), "Darf für einen lokalen Server leer bleiben.");
    assert.equal(await page.isVisible("#h-server_token"), true);
    assert.match(await page.textContent("#h-server"), /http:\/\/127\.0\.0\.1:8080\/v1/);
    assert.match(await page.textContent("#h-preis_minute"), /0 für einen lokalen Server/);
    await page.selectOption("#e-schnittstelle", "orvane");
    assert.equal(await page.isVisible("#h-server_token"), false);
  });

  await schritt("Speichern schickt die geänderten Felder und die Datei hält den ganzen Satz", async () => {
    // The pay-as-you-go fields show under the Orvane service only; typed there, they go along.
    await page.fill("#e-payg_cent_min", "15");
    await page.fill("#e-payg_limit_eur", " 12,5 ");
    await page.selectOption("#e-schnittstelle", "openai");
    await page.fill("#e-server", dienstAdresse);
    await page.fill("#e-modell", "klein-v3");
    await page.fill("#e-preis_minute", "0");
    await page.fill("#e-stil", "Kurz und höflich.\nOhne Füllwörter.");
    await page.fill("#e-fachwoerter", "Orvane\n Kestrune \n\nSprechwerk");
    await page.selectOption("#e-modus", "umschalten");
    await page.uncheck("#e-toene");
    await page.fill("#e-kontingent_stunden", "0.05");
    const gesendet = page.waitForRequest(r => r.url().includes("/api/einstellungen"));
    await page.click("#speichern");
    await page.waitForFunction(() => document.getElementById("gespeichert").textContent !== "" ||
      document.getElementById("speichern-fehler").textContent !== "");
    assert.equal(await page.textContent("#speichern-fehler"), "");
    // Numbers go as JSON numbers (the decimal comma converted), switches as true/false; each
    // changed field with the value it started from, an unchanged one not at all.
    const { aenderungen: satz, geladen } = (await gesendet).postDataJSON();
    assert.deepEqual([satz.payg_limit_eur, satz.kontingent_stunden, satz.payg_cent_min, satz.toene, satz.payg],
      [12.5, 0.05, 15, false, undefined]);
    assert.deepEqual(Object.keys(satz).sort(), Object.keys(geladen).sort());
    assert.deepEqual([geladen.payg_limit_eur, geladen.kontingent_stunden, geladen.toene, geladen.taste],
      [10, 1, true, "ctrl_r"]);
    assert.equal(await page.textContent("#meldung"), "");
    assert.equal(await page.inputValue("#e-payg_limit_eur"), "12,5");
    assert.equal(await page.isVisible("#e-payg_limit_eur"), false);
    assert.equal(await page.textContent("#gespeichert"), "Gespeichert.");
    const datei = JSON.parse(fs.readFileSync(path.join(daten, "einstellungen.json"), "utf8"));
    assert.equal(datei.stil, "Kurz und höflich.\nOhne Füllwörter.");
    assert.deepEqual(datei.fachwoerter, ["Orvane", "Kestrune", "Sprechwerk"]);
    assert.equal(datei.modus, "umschalten");
    assert.equal(datei.taste, "ctrl");
    assert.equal(datei.toene, false);
    assert.equal(datei.kontingent_stunden, 0.05);
    assert.equal(datei.payg_cent_min, 15);
    assert.equal(datei.payg_limit_eur, 12.5);
    assert.equal(datei.schnittstelle, "openai");
    assert.equal(datei.server, dienstAdresse);
    assert.equal(datei.server_token, "");
    assert.equal(datei.modell, "klein-v3");
    assert.equal(datei.preis_minute, 0);
    assert.equal(datei.verlauf, true);
    assert.equal(Object.keys(datei).length, 23);
    assert.ok(ausgabe.includes("\ngespeichert\n"));
  });

  await schritt("Ohne Kontingentstatus zeigt der Dienststatus den Grund, nicht einen Fehler", async () => {
    await page.waitForFunction(() => /kennt keinen Kontingentstatus/.test(document.getElementById("dienst").textContent),
      null, { timeout: 15000 });
    assert.equal(await page.textContent("#dienst"), "Die OpenAI-kompatible Schnittstelle kennt keinen Kontingentstatus.");
    assert.equal(await page.getAttribute("#dienst", "class"), "status");
    assert.equal(await page.isVisible("#meldung"), false);
  });

  await schritt("Verbindung prüfen schickt Stille an den Dienst und zeigt Antwort und Fehler", async () => {
    dienstAntworten.push([200, JSON.stringify({ text: "Stille." })],
                         [401, JSON.stringify({ error: { message: "Incorrect API key provided" } })]);
    await page.click("#verbindung");
    await page.waitForSelector("#verbindung-ergebnis.gut");
    assert.equal(await page.textContent("#verbindung-ergebnis"),
      "Verbindung in Ordnung. In einer Sekunde Stille erkennt der Dienst „Stille.“.");
    assert.equal(dienstAnfragen.length, 1);
    const erste = dienstAnfragen[0];
    assert.equal(erste.methode, "POST");
    assert.equal(erste.pfad, "/v1/audio/transcriptions");
    assert.equal(erste.kopf.authorization, undefined, "ohne Schlüssel kein Authorization-Kopf");
    assert.match(erste.kopf["content-type"], /^multipart\/form-data; boundary=/);
    assert.match(erste.koerper, /filename="stille\.wav"/);
    assert.equal(formfeld(erste.koerper, "model"), "klein-v3");
    // A changed but unsaved model is not what goes out; the page says so.
    await page.fill("#e-modell", "ungespeichert");
    await page.click("#verbindung");
    await page.waitForSelector("#verbindung-ergebnis.warnung");
    assert.equal(await page.textContent("#verbindung-ergebnis"),
      "Verbindung gescheitert: Dienst antwortet mit 401: Incorrect API key provided\n" +
      "Geprüft wurden die gespeicherten Einstellungen; die Änderungen im Formular sind noch nicht gespeichert.");
    assert.equal(dienstAnfragen.length, 2);
    assert.equal(formfeld(dienstAnfragen[1].koerper, "model"), "klein-v3");
    await page.fill("#e-modell", "klein-v3");
    assert.equal(fs.existsSync(path.join(daten, "verbrauch.tsv")) &&
      fs.readFileSync(path.join(daten, "verbrauch.tsv"), "utf8"), liste, "eine Prüfung ist kein Diktat");
  });

  await schritt("Über dem Kontingent wird die Leiste rot", async () => {
    await page.waitForSelector("#kontingent-leiste.ueber", { timeout: 15000 });
    const farbe = await page.$eval("#kontingent-leiste > div", el => getComputedStyle(el).backgroundColor);
    assert.equal(farbe, "rgb(198, 40, 40)");
    assert.match(await page.textContent("#kontingent-text"), /Minuten darüber/);
  });

  await schritt("Zahlen nehmen Komma und Punkt; eine ungültige wird am Feld und neben Speichern gemeldet", async () => {
    const datei = path.join(daten, "einstellungen.json");
    // [field, typed, stored number and shown text, or the refusal]
    const faelle = [
      ["#e-payg_limit_eur", "0,5", 0.5, "0,5"],
      ["#e-payg_limit_eur", "0.5", 0.5, "0,5"],
      ["#e-preis_minute", " 0,0065 ", 0.0065, "0,0065"],
      ["#e-empfindlichkeit", "-7.25", -7.25, "-7,25"],
      ["#e-kontingent_stunden", "0,05", 0.05, "0,05"],
      ["#e-payg_limit_eur", "", /braucht eine Zahl/],
      ["#e-preis_minute", "-0.01", /„Preis \(US-Dollar\/Minute\)" darf nicht kleiner als 0 sein/],
      ["#e-kontingent_stunden", "Infinity", /„Kontingent \(Stunden\/Monat\)" braucht eine Zahl/],
      ["#e-payg_limit_eur", "1.000,5", /„Limit \(Euro\/Monat\)" braucht eine Zahl/],
      ["#e-payg_cent_min", "1,5", /„Preis \(Cent\/Minute\)" braucht eine ganze Zahl/],
      // What only the program knows, it answers itself: the range of each setting.
      ["#e-kontingent_stunden", "1000", /\(400\): „kontingent_stunden" muss zwischen 0 und 744 liegen/],
    ];
    for (const [feld, wert, ergebnis, gezeigt] of faelle) {
      const vorher = fs.readFileSync(datei, "utf8");
      // A field of one interface is typed while that interface is chosen.
      const nur = await page.$eval(feld, el => el.closest(".feld").dataset.nur || "");
      if (nur) await page.selectOption("#e-schnittstelle", nur);
      const alt = await page.inputValue(feld);
      await page.fill(feld, wert);
      await page.click("#speichern");
      await page.waitForFunction(() => document.getElementById("gespeichert").textContent !== "" ||
        document.getElementById("speichern-fehler").textContent !== "");
      const schluessel = feld.slice(3);
      if (typeof ergebnis === "number") {
        assert.equal(await page.textContent("#speichern-fehler"), "", wert);
        assert.equal(JSON.parse(fs.readFileSync(datei, "utf8"))[schluessel], ergebnis, wert);
        assert.equal(await page.inputValue(feld), gezeigt, wert);
        // What is shown is what a reload shows: the stored number.
        const neu = await browser.newPage();
        await neu.goto(adresse);
        await neu.waitForSelector(feld);
        assert.equal(await neu.inputValue(feld), gezeigt, wert);
        await neu.close();
        continue;
      }
      assert.match(await page.textContent("#speichern-fehler"), ergebnis);
      assert.equal(await page.isVisible("#meldung"), false, "die Meldung steht nicht oben außer Sicht");
      // At the field too, marked for screen readers and focused.
      const fehler = "#f-" + schluessel;
      assert.match(await page.textContent(fehler), ergebnis);
      assert.equal(await page.getAttribute(feld, "aria-invalid"), "true");
      assert.equal((await page.getAttribute(feld, "aria-describedby")).split(" ")[0], fehler.slice(1));
      assert.equal(await page.evaluate(() => document.activeElement.id), feld.slice(1));
      assert.ok(await page.locator("#speichern-fehler").isVisible());
      assert.equal(fs.readFileSync(datei, "utf8"), vorher);
      // Typing again clears the field's mark.
      await page.fill(feld, alt);
      assert.equal(await page.getAttribute(feld, "aria-invalid"), null);
      assert.equal(await page.isVisible(fehler), false);
    }
  });

  await schritt("Der Autostart-Schalter legt den Eintrag an und entfernt ihn", async () => {
    const eintrag = path.join(heim, ".config/autostart/com.kestrune.orvane.desktop");
    assert.equal(fs.existsSync(eintrag), false);
    await page.check("#autostart");
    await page.waitForFunction(() => !document.getElementById("autostart").disabled);
    await waitFor(() => fs.existsSync(eintrag));
    assert.match(fs.readFileSync(eintrag, "utf8"), /\nExec=.*\/\.local\/opt\/Orvane\/sprechwerk\n/);
    // Nothing is installed yet: the page says what the entry would start.
    await page.waitForSelector("#autostart-hinweis", { state: "visible" });
    await page.uncheck("#autostart");
    await waitFor(() => !fs.existsSync(eintrag));
    await page.waitForSelector("#autostart-hinweis", { state: "hidden" });
  });

  await schritt("Impressum und Datenschutz öffnen die Seiten des Herstellers", async () => {
    await page.click("#impressum");
    await page.click("#datenschutz");
    await waitFor(() => fs.existsSync(geoeffnet) && fs.readFileSync(geoeffnet, "utf8").split("\n").length === 3);
    assert.equal(fs.readFileSync(geoeffnet, "utf8"),
      "https://kestrune.example/impressum\nhttps://kestrune.example/datenschutz\n");
  });

  await schritt("App installieren zeigt den Fehler des Bauschritts", async () => {
    await page.click("#app-bauen");
    await page.waitForSelector("#app-ergebnis.warnung");
    const text = await page.textContent("#app-ergebnis");
    assert.equal(text, "Anlegen fehlgeschlagen:\ncp ist gescheitert:\ncp: Platte voll\n");
  });

  await schritt("Ein unbrauchbarer Wert in der Datei gilt als Vorgabe und wird genannt", async () => {
    const datei = path.join(daten, "einstellungen.json");
    const vorher = fs.readFileSync(datei, "utf8");
    for (const wert of ["NaN", "1e308"]) {
      fs.writeFileSync(datei, vorher.replace(/"kontingent_stunden": [^,\n]*/, `"kontingent_stunden": ${wert}`));
      const neu = await browser.newPage();
      await neu.goto(adresse);
      await neu.waitForSelector("#meldung.da");
      assert.match(await neu.textContent("#meldung"), /„kontingent_stunden" hat keinen brauchbaren Wert .* gilt als 10\./);
      assert.match(await neu.textContent("#kontingent-text"), /von 600 Minuten$/);
      assert.equal(await neu.inputValue("#e-kontingent_stunden"), "10");
      await neu.close();
    }
    fs.writeFileSync(datei, vorher);
  });

  await schritt("Ein falscher Schlüssel zeigt den verweigerten Zugang", async () => {
    const falsch = await browser.newPage();
    // The page itself is refused with the wrong token: the browser shows the server's refusal.
    const antwort = await falsch.goto(adresse.replace(/t=.*/, "t=falsch"));
    assert.equal(antwort.status(), 403);
    await falsch.close();
    // The page loaded with the right token whose API then refuses shows the message.
    const zweite = await browser.newPage();
    await zweite.route("**/api/**", r => r.continue({ url: r.request().url().replace(/t=[^&]*/, "t=falsch") }));
    await zweite.goto(adresse);
    await zweite.waitForSelector("#meldung.da");
    assert.match(await zweite.textContent("#meldung"), /Zugang verweigert \(403\)/);
    await zweite.close();
  });

  // Up to here nothing failed in the page but the one save the program refused on purpose: no
  // blocked resource, no other refused request.
  assert.deepEqual(konsolenfehler, ["Failed to load resource: the server responded with a status of 400 (Bad Request)"]);

  await schritt("Eine Änderung anderswo geht beim Speichern nicht verloren", async () => {
    const datei = path.join(daten, "einstellungen.json");
    const grund = JSON.parse(fs.readFileSync(datei, "utf8"));
    const dateiAendern = werte => fs.writeFileSync(datei, JSON.stringify({ ...JSON.parse(fs.readFileSync(datei, "utf8")), ...werte }));
    const nachmessen = async wert => {
      const bisher = ausgabe.split("\nnachgemessen\n").length;
      server.stdin.write("empfindlichkeit " + wert + "\n");
      await waitFor(() => ausgabe.split("\nnachgemessen\n").length > bisher);
    };
    const eingeben = async (p, feld, wert) => {
      if (await p.$eval(feld, el => el.tagName) === "SELECT") await p.selectOption(feld, wert);
      else await p.fill(feld, wert);
    };
    const laden = async () => {
      const p = await browser.newPage();
      await p.goto(adresse);
      await p.waitForSelector("#e-server");
      return p;
    };
    const zweiterTab = (feld, wert) => async () => {
      const b = await laden();
      await eingeben(b, feld, wert);
      await b.click("#speichern");
      await b.waitForFunction(() => document.getElementById("gespeichert").textContent === "Gespeichert.");
      await b.close();
    };
    // The settings window hidden and shown again, as the web view tells the page.
    const wiederGezeigt = async p => {
      await p.evaluate(() => {
        for (const zustand of ["hidden", "visible"]) {
          Object.defineProperty(document, "visibilityState", { value: zustand, configurable: true });
          document.dispatchEvent(new Event("visibilitychange"));
        }
      });
    };
    const zugang = { server: "https://zugang.example", server_token: "zugang" };
    const faelle = [
      { wer: "von Hand, anderes Feld", anderswo: () => dateiAendern({ stil: "Von Hand." }),
        feld: "#e-modell", eingabe: "gross-v3", datei: { stil: "Von Hand.", modell: "gross-v3" } },
      { wer: "von Hand, dasselbe Feld", anderswo: () => dateiAendern({ stil: "Von Hand." }),
        feld: "#e-stil", eingabe: "Meins.", wahl: "Meine behalten",
        konflikt: "Stil: deine Eingabe „Meins.“, gespeichert „Von Hand.“", datei: { stil: "Meins." } },
      { wer: "nachgemessen, anderes Feld", anderswo: () => nachmessen(7.5),
        feld: "#e-sprache", eingabe: "en", datei: { empfindlichkeit: 7.5, sprache: "en" } },
      { wer: "nachgemessen, dasselbe Feld", anderswo: () => nachmessen(-4.25),
        feld: "#e-empfindlichkeit", eingabe: "3,5", wahl: "Gespeicherte übernehmen",
        konflikt: "Empfindlichkeit (dB): deine Eingabe „3,5“, gespeichert „-4,25“",
        datei: { empfindlichkeit: -4.25 }, gezeigt: "-4,25" },
      { wer: "zweiter Tab, anderes Feld", anderswo: zweiterTab("#e-modus", "halten"),
        feld: "#e-fachwoerter", eingabe: "Eins\nZwei", datei: { modus: "halten", fachwoerter: ["Eins", "Zwei"] } },
      { wer: "zweiter Tab, dasselbe Feld", anderswo: zweiterTab("#e-modell", "tab-b"),
        feld: "#e-modell", eingabe: "tab-a", wahl: "Meine behalten",
        konflikt: "Modell: deine Eingabe „tab-a“, gespeichert „tab-b“", datei: { modell: "tab-a" } },
      // Shown again without edits, the window shows the stored access, and Enter keeps it.
      { wer: "Fenster wieder gezeigt", anderswo: async p => {
          dateiAendern(zugang);
          await wiederGezeigt(p);
          await p.waitForFunction(() => document.getElementById("e-server").value === "https://zugang.example");
          await p.focus("#e-server");
        }, datei: zugang },
      // With edits the window keeps them and says so; saving takes them alone.
      { wer: "Fenster wieder gezeigt mit Änderungen", zuerst: true, anderswo: async p => {
          dateiAendern(zugang);
          await wiederGezeigt(p);
          await p.waitForSelector("#formular-hinweis", { state: "visible" });
          assert.match(await p.textContent("#formular-hinweis"), /Deine ungespeicherten Änderungen bleiben stehen/);
          assert.equal(await p.inputValue("#e-server"), grund.server);
        }, feld: "#e-stil", eingabe: "Ungespeichert.", datei: { ...zugang, stil: "Ungespeichert." } },
    ];
    for (const f of faelle) {
      fs.writeFileSync(datei, JSON.stringify(grund));
      const p = await laden();
      if (f.zuerst) await eingeben(p, f.feld, f.eingabe);
      await f.anderswo(p);
      if (f.feld && !f.zuerst) await eingeben(p, f.feld, f.eingabe);
      if (f.feld) await p.click("#speichern");
      else await p.keyboard.press("Enter");
      if (f.wahl) {
        await p.waitForSelector("#konflikt", { state: "visible" });
        assert.equal(await p.textContent("#konflikt-felder span"), f.konflikt, f.wer);
        assert.match(await p.textContent("#speichern-fehler"), /Nicht gespeichert: Inzwischen anderswo geändert/);
        await p.click("#konflikt-felder button:text-is('" + f.wahl + "')");
      }
      await p.waitForFunction(() => document.getElementById("gespeichert").textContent === "Gespeichert.");
      const jetzt = JSON.parse(fs.readFileSync(datei, "utf8"));
      const erwartet = { ...grund, ...f.datei };
      for (const k of Object.keys(erwartet)) assert.deepEqual(jetzt[k], erwartet[k], f.wer + ": " + k);
      if (f.feld) assert.equal(await p.inputValue(f.feld), f.gezeigt || f.eingabe, f.wer);
      assert.equal(await p.isVisible("#konflikt"), false, f.wer);
      await p.close();
    }
    fs.writeFileSync(datei, JSON.stringify(grund));
  });

  await schritt("Stille kürzen: Schalter mit Erklärung, das Gesparte steht beim Verbrauch", async () => {
    assert.equal(await page.isChecked("#e-stille_kuerzen"), true);
    assert.equal(await page.textContent("label[for=e-stille_kuerzen]"), "Stille kürzen");
    assert.match(await page.textContent("#h-stille_kuerzen"), /^Stille vor und nach dem Sprechen wird nicht gesendet/);
    const jetzt = new Date();
    const monat = jetzt.getFullYear() + "-" + String(jetzt.getMonth() + 1).padStart(2, "0");
    fs.writeFileSync(path.join(daten, "gespart.json"),
      JSON.stringify({ monat, monat_sekunden: 90, gesamt_sekunden: 750 }), { mode: 0o600 });
    await page.waitForFunction(() => /1,5 Minuten diesen Monat · 12,5 insgesamt/.test(
      document.getElementById("gespart").textContent), null, { timeout: 15000 });
    assert.equal(await page.textContent("#gespart"),
      "Durch Kürzen der Stille gespart: 1,5 Minuten diesen Monat · 12,5 insgesamt");
  });

  // Waiting recordings and what went wrong (placed before the step that ends the server).
  await schritt("Wartende Aufnahmen: Zeit, Länge und Grund; Erneut senden bringt den Text in den Verlauf; Löschen fragt erst", async () => {
    const ordner = path.join(daten, "unerledigt");
    fs.mkdirSync(ordner, { recursive: true, mode: 0o700 });
    const a = path.join(ordner, "sprechwerk-1765870000001.m4a");
    const b = path.join(ordner, "sprechwerk-1765870060002.m4a");
    const grund = f => f.replace(/\.m4a$/, ".grund");
    const ton = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "1.5",
                                     "-c:a", "aac", a]);
    assert.equal(ton.status, 0, String(ton.stderr));
    fs.writeFileSync(grund(a), "Zeitüberschreitung\n", { mode: 0o600 });
    fs.writeFileSync(b, "kein Ton", { mode: 0o600 });
    fs.writeFileSync(grund(b), "Dienst antwortet mit 503: belegt\n", { mode: 0o600 });
    const datei = path.join(daten, "einstellungen.json");
    const vorher = fs.readFileSync(datei, "utf8");
    // The recording holds pure silence, which trimming would remove instead of sending.
    fs.writeFileSync(datei, JSON.stringify({ ...JSON.parse(vorher), schnittstelle: "openai", server: dienstAdresse,
                                             server_token: "", preis_minute: 0.006, stille_kuerzen: false }));
    const buchVorher = fs.readFileSync(path.join(daten, "verbrauch.tsv"), "utf8").split("\n").length;

    await page.waitForFunction(() => document.querySelectorAll("#wartend-liste li").length === 2, null, { timeout: 10000 });
    assert.equal(await page.textContent("#kopf-wartend"), "2 Aufnahmen warten");
    const erste = page.locator("#wartend-liste li").first();
    const zweite = page.locator("#wartend-liste li").nth(1);
    const zeit = await page.evaluate(() => new Date(1765870000001).toLocaleString("de-DE", { dateStyle: "medium", timeStyle: "medium" }));
    assert.match(zeit, /2025/);
    assert.equal(await erste.locator("div").first().textContent(), zeit + " · 1,5 s");
    assert.equal(await erste.locator("small").textContent(), "Wartet, weil: Zeitüberschreitung");
    assert.match(await zweite.locator("div").first().textContent(), / · Länge unbekannt$/);
    assert.equal(await zweite.locator("small").textContent(), "Wartet, weil: Dienst antwortet mit 503: belegt");

    const zahl = dienstAnfragen.length;
    dienstAntworten.push([200, JSON.stringify({ text: "Wieder da." })]);
    await erste.locator("button:text-is('Erneut senden')").click();
    await page.waitForFunction(() => /Angekommen: „Wieder da.“/.test(document.getElementById("wartend-ergebnis").textContent));
    assert.equal(dienstAnfragen.length, zahl + 1);
    assert.equal(dienstAnfragen[zahl].pfad, "/v1/audio/transcriptions");
    assert.equal(fs.existsSync(a), false);
    assert.equal(fs.existsSync(grund(a)), false);
    assert.equal(fs.readFileSync(path.join(daten, "verbrauch.tsv"), "utf8").split("\n").length, buchVorher + 1);
    await page.waitForFunction(() => document.querySelectorAll("#wartend-liste li").length === 1);
    assert.equal(await page.textContent("#kopf-wartend"), "1 Aufnahme wartet");
    await page.waitForFunction(() => (document.querySelector("#verlauf-liste li p") || {}).textContent?.startsWith("Wieder da."));
    assert.match(await page.locator("#verlauf-liste li").first().textContent(), /nachgereicht/);

    // It fails again (the service errs twice, the retry included): it stays with the new reason.
    dienstAntworten.push([500, JSON.stringify({ error: { message: "kaputt" } })], [500, JSON.stringify({ error: { message: "kaputt" } })]);
    await page.locator("#wartend-liste li").first().locator("button:text-is('Erneut senden')").click();
    await page.waitForFunction(() => /Wartet weiter: .*500/.test(document.getElementById("wartend-ergebnis").textContent));
    await page.waitForFunction(() => /Wartet, weil: .*500.*kaputt/.test(document.querySelector("#wartend-liste li small").textContent));
    assert.match(fs.readFileSync(grund(b), "utf8"), /500/);

    // Löschen asks in its row first; Abbrechen keeps it, "Ja, löschen" takes it with its reason.
    const reihe = page.locator("#wartend-liste li").first();
    await reihe.locator("button:text-is('Löschen')").click();
    assert.match(await reihe.textContent(), /Diese Aufnahme löschen\?/);
    await reihe.locator("button:text-is('Abbrechen')").click();
    assert.equal(fs.existsSync(b), true);
    await reihe.locator("button:text-is('Löschen')").click();
    await reihe.locator("button:text-is('Ja, löschen')").click();
    await page.waitForFunction(() => !document.getElementById("wartend-leer").hidden);
    assert.equal(await page.textContent("#wartend-ergebnis"), "1 Aufnahme gelöscht.");
    assert.equal(fs.existsSync(b), false);
    assert.equal(fs.existsSync(grund(b)), false);
    assert.equal(await page.isVisible("#kopf-wartend"), false);
    fs.writeFileSync(datei, vorher);
  });

  await schritt("Die letzte Störung steht oben; ein nicht übertragenes Weiterdiktieren steht neben Speichern", async () => {
    server.stdin.write("stoerung\n");
    await waitFor(() => ausgabe.includes("\ngestoert\n"));
    await page.waitForSelector("#stoerung", { state: "visible", timeout: 10000 });
    assert.match(await page.textContent("#stoerung"),
      /^Zuletzt schiefgegangen \(\d\d:\d\d:\d\d\): Diktat nicht angekommen — Zeitüberschreitung\. Die Aufnahme wartet in den Einstellungen unter „Wartende Aufnahmen“/);

    // The Orvane service is down: the setting is stored, and the page says it did not reach the service.
    const tot = http.createServer();
    await new Promise(fertig => tot.listen(0, "127.0.0.1", fertig));
    const totAdresse = "http://127.0.0.1:" + tot.address().port;
    await new Promise(fertig => tot.close(fertig));
    const datei = path.join(daten, "einstellungen.json");
    const vorher = fs.readFileSync(datei, "utf8");
    fs.writeFileSync(datei, JSON.stringify({ ...JSON.parse(vorher), schnittstelle: "orvane", server: totAdresse,
                                             server_token: "zugang", payg: true }));
    const p = await browser.newPage();
    await p.goto(adresse);
    await p.waitForSelector("#e-payg_limit_eur");
    await p.fill("#e-payg_limit_eur", "13,5");
    await p.click("#speichern");
    await p.waitForFunction(() => document.getElementById("gespeichert").textContent === "Gespeichert.");
    assert.match(await p.textContent("#speichern-fehler"),
      /^Gespeichert, aber „Weiterdiktieren nach Verbrauch“ ging nicht an den Dienst: .+ — beim nächsten Speichern wird es erneut übertragen\.$/);
    assert.equal(JSON.parse(fs.readFileSync(datei, "utf8")).payg_limit_eur, 13.5);
    await p.close();
    fs.writeFileSync(datei, vorher);
  });

  // Microphone, language, only what applies, screen readers, an old tab.
  const einstellungenDatei = path.join(daten, "einstellungen.json");
  const gespeichert = () => JSON.parse(fs.readFileSync(einstellungenDatei, "utf8"));
  // The recording streams of programs on the test's sound server (the remapping module's own left out).
  const aufnahmeStroeme = async () => (await pactl("list", "short", "source-outputs")).aus.split("\n")
    .filter(z => z.split("\t")[3] === "protocol-native.c");

  await schritt("Mikrofon: die Eingänge nach Beschreibung, Monitore zuletzt; die Wahl wird sofort gespeichert", async () => {
    await page.reload();
    await page.waitForSelector("#e-server");
    await page.waitForFunction(() => document.getElementById("mikrofon-wahl").options.length > 1);
    const gruppen = await page.$$eval("#mikrofon-wahl optgroup", gs => gs.map(g => [g.label, [...g.children].map(o => o.textContent)]));
    assert.deepEqual(gruppen, [["Mikrofone", ["Tischmikrofon"]],
                               ["Ausgänge mithören", ["Monitor of Null Output", "Monitor of Lautsprecher"]]]);
    assert.equal(await page.$eval("#mikrofon-wahl option", o => o.textContent), "Standard-Eingang (Tischmikrofon)");
    assert.equal(await page.inputValue("#mikrofon-wahl"), "");
    assert.equal(await page.isVisible("#mikrofon-fehlt"), false);
    await page.selectOption("#mikrofon-wahl", "lautsprecher.monitor");
    await page.waitForFunction(() => document.getElementById("mikrofon-stand").textContent === "Gespeichert.");
    assert.equal(gespeichert().mikrofon, "lautsprecher.monitor");
    await page.selectOption("#mikrofon-wahl", "tischmikro");
    await waitFor(() => gespeichert().mikrofon === "tischmikro");
  });

  await schritt("Mikrofon: der Pegel folgt der Sprache, solange der Abschnitt offen ist, und endet danach", async () => {
    const wav = path.join(heim, "sprache.wav");
    await new Promise((fertig, fehler) => spawn("espeak-ng", ["-v", "de", "-w", wav,
      "Eins, zwei, drei. Hört mich das Mikrofon? Ich spreche jetzt ein paar Sätze."], { stdio: "ignore" })
      .on("close", s => s === 0 ? fertig() : fehler(new Error("espeak-ng " + s))));
    assert.equal(await page.isVisible("#mikrofon-pegel"), false);
    const anfragen = [];
    const mitzaehlen = r => { if (r.url().includes("/api/pegel-live")) anfragen.push(r.url()); };
    page.on("request", mitzaehlen);
    await page.click("#mikrofon-probe summary");
    const spiel = spawn("paplay", ["--device=stumm", wav], { env: tonUmgebung, stdio: "ignore" });
    await page.waitForFunction(() => Number(document.getElementById("mikrofon-pegel").getAttribute("aria-valuenow")) >= 30,
      null, { timeout: 15000 });
    await new Promise(fertig => spiel.on("close", fertig));
    assert.ok(anfragen.every(a => a.includes("quelle=tischmikro")), anfragen[0]);
    assert.equal((await aufnahmeStroeme()).length, 1);
    // Closed, the page asks no more, and the program's meter ends by itself; it wrote nothing.
    await page.click("#mikrofon-probe summary");
    await page.waitForTimeout(400);
    const bisher = anfragen.length;
    await page.waitForTimeout(1000);
    assert.equal(anfragen.length, bisher);
    page.off("request", mitzaehlen);
    for (let i = 0; i < 80 && (await aufnahmeStroeme()).length > 0; i++) await page.waitForTimeout(100);
    assert.deepEqual(await aufnahmeStroeme(), []);
    const zustand = path.join(heim, ".local/state/Orvane");
    assert.ok(!fs.existsSync(zustand) || !fs.readdirSync(zustand, { recursive: true }).some(n => n.endsWith(".m4a")));
  });

  await schritt("Mikrofon: ein gewähltes, das fehlt, nennt die Seite, und aufgenommen wird vom Standard", async () => {
    fs.writeFileSync(einstellungenDatei, JSON.stringify({ ...gespeichert(), mikrofon: "usb_ausgesteckt" }));
    await page.reload();
    await page.waitForSelector("#mikrofon-fehlt", { state: "visible" });
    assert.match(await page.textContent("#mikrofon-fehlt"), /„usb_ausgesteckt“ ist nicht angeschlossen: aufgenommen wird vom Standard-Eingang/);
    assert.equal(await page.inputValue("#mikrofon-wahl"), "usb_ausgesteckt");
    assert.match(await page.getAttribute("#mikrofon-wahl", "aria-describedby"), /mikrofon-fehlt/);
    const r = await page.evaluate(async t => (await fetch("/api/pegel-live?t=" + t)).json(), adresse.split("t=")[1]);
    assert.equal(r.quelle, "");
    await page.selectOption("#mikrofon-wahl", "");
    await page.waitForSelector("#mikrofon-fehlt", { state: "hidden" });
    assert.equal(gespeichert().mikrofon, "");
  });

  await schritt("Sprache: aus der Liste, ein anderes Kürzel, ein Name statt eines Kürzels wird abgewiesen", async () => {
    // [chosen, other code typed, stored, or the refusal]
    const faelle = [
      ["fr", "", "fr"],
      ["anders", "CA", "ca"],
      ["auto", "", "auto"],
      ["anders", "Deutsch", /„Sprache“ braucht ein Sprachkürzel .*„Deutsch“ ist keines/],
      ["anders", "de-DE", /„de-DE“ ist keines/],
    ];
    for (const [wahl, code, ergebnis] of faelle) {
      const vorher = fs.readFileSync(einstellungenDatei, "utf8");
      await page.selectOption("#e-sprache", wahl);
      if (wahl === "anders") await page.fill("#e-sprache-code", code);
      await page.click("#speichern");
      await page.waitForFunction(() => document.getElementById("gespeichert").textContent !== "" ||
        document.getElementById("speichern-fehler").textContent !== "");
      if (typeof ergebnis === "string") {
        assert.equal(gespeichert().sprache, ergebnis, wahl + " " + code);
        continue;
      }
      assert.match(await page.textContent("#speichern-fehler"), ergebnis);
      assert.match(await page.textContent("#f-sprache"), ergebnis);
      assert.equal(fs.readFileSync(einstellungenDatei, "utf8"), vorher);
    }
    // The program refuses it too, naming the field.
    const r = await page.evaluate(async t => {
      const a = await fetch("/api/einstellungen?t=" + t, { method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ sprache: "Deutsch" }) });
      return [a.status, await a.json()];
    }, adresse.split("t=")[1]);
    assert.equal(r[0], 400);
    assert.equal(r[1].feld, "sprache");
    // A stored name keeps working: the page shows it in the field and says the language is detected.
    fs.writeFileSync(einstellungenDatei, JSON.stringify({ ...gespeichert(), sprache: "Deutsch" }));
    await page.reload();
    await page.waitForSelector("#meldung.da");
    assert.match(await page.textContent("#meldung"), /„sprache" \("Deutsch"\) ist kein Sprachkürzel: die Sprache wird automatisch erkannt/);
    assert.equal(await page.inputValue("#e-sprache"), "anders");
    assert.equal(await page.inputValue("#e-sprache-code"), "Deutsch");
    await page.selectOption("#e-sprache", "de");
    await page.click("#speichern");
    await waitFor(() => gespeichert().sprache === "de");
    await page.waitForSelector("#meldung", { state: "hidden", timeout: 10000 });
  });

  await schritt("Nur was gilt: Felder je Schnittstelle, jeder Schalter mit einer Zeile, die Zwischenablage benannt", async () => {
    const sichtbar = async () => Object.fromEntries(await page.$$eval("#felder .feld", rs => rs.map(r =>
      [r.querySelector("[data-art]").name, !r.hidden])));
    const nurOpenai = ["modell", "preis_minute", "preis_token_ein", "preis_token_aus"];
    const nurOrvane = ["aufraeumen", "payg", "payg_cent_min", "payg_limit_eur"];
    for (const [schnittstelle, da, weg] of [["orvane", nurOrvane, nurOpenai], ["openai", nurOpenai, nurOrvane]]) {
      await page.selectOption("#e-schnittstelle", schnittstelle);
      const s = await sichtbar();
      for (const n of da) assert.equal(s[n], true, schnittstelle + ": " + n);
      for (const n of weg) assert.equal(s[n], false, schnittstelle + ": " + n);
      for (const n of ["server", "sprache", "stil", "toene", "zwischenablage_behalten", "kontingent_stunden"])
        assert.equal(s[n], true, schnittstelle + ": " + n);
      // Every switch shown says in a line what it does.
      for (const n of await page.$$eval("#felder .feld:not([hidden]) input[type=checkbox][data-art]", es => es.map(e => e.name)))
        assert.ok((await page.textContent("#h-" + n)).length > 20, n);
    }
    await page.selectOption("#e-schnittstelle", gespeichert().schnittstelle);
    assert.equal(await page.textContent("label[for=e-zwischenablage_behalten]"), "Diktat in der Zwischenablage lassen");
    assert.match(await page.textContent("#h-zwischenablage_behalten"), /^An: nach dem Einfügen liegt der diktierte Text in der Zwischenablage/);
  });

  await schritt("Vorlesen: Hinweise beschreiben ihre Felder, Meldungen werden angesagt, die 30 Tage als Tabelle", async () => {
    assert.equal(await page.getAttribute("#e-server", "aria-describedby"), "h-server");
    assert.equal(await page.getAttribute("#e-zwischenablage_behalten", "aria-describedby"), "h-zwischenablage_behalten");
    const taste = await page.inputValue("#e-taste");
    await page.selectOption("#e-taste", "fn");
    const fn = await page.getAttribute("#e-taste", "aria-describedby");
    assert.ok(fn.split(" ").includes("fn-hinweis") === await page.isVisible("#fn-hinweis"), fn);
    await page.selectOption("#e-taste", taste);
    assert.ok(!(await page.getAttribute("#e-taste", "aria-describedby") || "").includes("fn-hinweis"));
    // Controls are named for what they do.
    for (const [rolle, name] of [["checkbox", "Zugangsschlüssel anzeigen"], ["combobox", "Aufnehmen von"],
                                 ["combobox", "Sprache"], ["checkbox", "beim Anmelden starten"]])
      assert.equal(await page.getByRole(rolle, { name, exact: true }).count(), 1, name);
    assert.equal(await page.getByRole("checkbox", { name: "anzeigen", exact: true }).count(), 0);
    // The chart's days as a table: 30 rows, today last with its 4,5 minutes; the chart itself hidden.
    const zeilen = await page.$$eval("#tage-tabelle tbody tr", rs => rs.map(r => [...r.cells].map(c => c.textContent)));
    assert.equal(zeilen.length, 30);
    assert.deepEqual(zeilen[29], [tag(0), "4,5"]);
    assert.equal(await page.getAttribute("#tage", "aria-hidden"), "true");
    assert.equal(await page.getByRole("table", { name: "Minuten der letzten 30 Tage" }).count(), 1);
    // "Gespeichert." goes to the live region.
    await page.fill("#e-stil", "Vorgelesen.");
    await page.evaluate(() => { document.getElementById("ansage").textContent = ""; });
    await page.click("#speichern");
    await page.waitForFunction(() => document.getElementById("gespeichert").textContent === "Gespeichert.");
    await page.waitForFunction(() => document.getElementById("ansage").textContent === "Gespeichert.");
    assert.equal(await page.getAttribute("#ansage", "aria-live"), "polite");
  });

  // ---- The guided first start ----
  const einrichtungsDatei = path.join(daten, "einstellungen.json");
  const vorEinrichtung = fs.readFileSync(einrichtungsDatei, "utf8");
  const probeAntworten = () => ausgabe.split("\n").filter(z => z === "an die Seite" || z === "nicht erwartet");
  // A line to the probe as a dictation's worker would hand it over; answers what became of it.
  const probeSagen = async zeile => {
    const bisher = probeAntworten().length;
    server.stdin.write(zeile + "\n");
    await waitFor(() => probeAntworten().length > bisher);
    return probeAntworten().at(-1);
  };
  // The first start's page, with the program's listener and level meter as they answer on a desktop.
  const tastenFragen = [];
  const tastenFolge = [];
  const pegelFolge = [];
  let pegelFehlt = false;
  const einrichtungLaden = async () => {
    const p = await browser.newPage({ viewport: { width: 940, height: 640 } });
    p.on("pageerror", e => seitenfehler.push(e.message));
    await p.route("**/api/system*", async r => {
      const echt = await r.fetch();
      const wert = await echt.json();
      wert.mithoerer = true;
      await r.fulfill({ response: echt, json: wert });
    });
    await p.route("**/api/taste-aufnehmen*", async r => {
      const koerper = r.request().postData();
      tastenFragen.push(r.request().method() + " " + (koerper || ""));
      if (koerper && JSON.parse(koerper).aus) return r.fulfill({ json: { fehler: "Keine Taste gedrückt." } });
      await r.fulfill({ json: r.request().method() === "POST" || tastenFolge.length === 0 ? { wartet: true } : tastenFolge.shift() });
    });
    await p.route("**/api/pegel-live*", r => pegelFehlt
      ? r.fulfill({ status: 404, json: { fehler: "Nicht gefunden." } })
      : r.fulfill({ json: { pegel: pegelFolge.length ? pegelFolge.shift() : 0.01, quelle: "Eingebautes Mikrofon" } }));
    await p.goto(adresse);
    await p.waitForSelector("#e-server");
    return p;
  };
  let ein;

  await schritt("Erster Start: die Einrichtung steht oben, jede Vorlage füllt Adresse, Modell und Preis", async () => {
    fs.writeFileSync(einrichtungsDatei, JSON.stringify({ kontingent_stunden: 1.0, taste: "fn" }));
    ein = await einrichtungLaden();
    await ein.waitForSelector("#einrichtung", { state: "visible" });
    assert.equal(await ein.isVisible("#schritt-dienst"), true);
    assert.equal(await ein.isVisible("#einrichtung-erneut"), false);
    assert.equal(await ein.isChecked("input[name=ein-vorlage][value=orvane]"), true);
    assert.equal(await ein.isVisible("#ein-modell"), false, "the Orvane service has no model to choose");
    // Not set up yet is no red failure.
    await ein.waitForFunction(() => /nicht eingerichtet/.test(document.getElementById("dienst").textContent));
    assert.equal(await ein.getAttribute("#dienst", "class"), "status");
    // [preset, address, model, price line]
    const vorlagen = [
      ["openai", "https://api.openai.com/v1", "whisper-1", /0,006 US-Dollar je Audiominute/],
      ["groq", "https://api.groq.com/openai/v1", "whisper-large-v3-turbo", /0,00067 US-Dollar je Audiominute/],
      ["lokal", "http://127.0.0.1:8080/v1", "Systran/faster-whisper-small", /kostet nichts/],
      ["orvane", "", null, null],
    ];
    for (const [vorlage, server, modell, preis] of vorlagen) {
      await ein.check(`input[name=ein-vorlage][value=${vorlage}]`);
      assert.equal(await ein.inputValue("#ein-server"), server, vorlage);
      assert.equal(await ein.isVisible("#ein-modell"), modell !== null, vorlage);
      if (modell !== null) assert.equal(await ein.inputValue("#ein-modell"), modell, vorlage);
      if (preis) assert.match(await ein.textContent("#ein-preis"), preis, vorlage);
    }
    if (bild) await ein.screenshot({ path: path.join(path.dirname(bild), "einrichtung.png") });
  });

  await schritt("Verbindung prüfen nimmt die Werte des Formulars, speichert nichts und nennt den Schlüssel nicht", async () => {
    await ein.check("input[name=ein-vorlage][value=lokal]");
    await ein.fill("#ein-server", dienstAdresse);
    await ein.fill("#ein-modell", "probe-modell");
    await ein.fill("#ein-token", "sk-seite-geheim");
    const bisher = dienstAnfragen.length;
    dienstAntworten.push([401, JSON.stringify({ error: { message: "Incorrect API key provided: sk-seite-geheim" } })],
                         [200, JSON.stringify({ text: "" })]);
    await ein.click("#ein-pruefen");
    await ein.waitForSelector("#ein-pruef-ergebnis.warnung");
    assert.equal(await ein.textContent("#ein-pruef-ergebnis"),
      "Verbindung gescheitert: Dienst antwortet mit 401: Incorrect API key provided: …");
    await ein.click("#ein-pruefen");
    await ein.waitForSelector("#ein-pruef-ergebnis.gut");
    assert.equal(await ein.textContent("#ein-pruef-ergebnis"),
      "Verbindung in Ordnung: der Dienst hat eine Sekunde Stille angenommen.");
    const gesendet = dienstAnfragen.slice(bisher);
    assert.equal(gesendet.length, 2);
    assert.equal(gesendet[0].kopf.authorization, "Bearer sk-seite-geheim");
    assert.equal(formfeld(gesendet[0].koerper, "model"), "probe-modell");
    assert.equal(fs.readFileSync(einrichtungsDatei, "utf8"), JSON.stringify({ kontingent_stunden: 1.0, taste: "fn" }));
    assert.ok(!ausgabe.includes("sk-seite-geheim"), "the key is in no line of the program");
  });

  await schritt("Speichern und weiter: der Zugang gespeichert, eine Taste vorgewählt, die hier wirkt, und gesehen", async () => {
    await ein.fill("#ein-token", "");  // a local server without a key
    tastenFolge.push({ code: "F8", name: "F8" }, { code: "ctrl_r", name: "Control rechts" });
    await ein.click("#ein-dienst-weiter");
    await ein.waitForSelector("#schritt-taste", { state: "visible" });
    const datei = JSON.parse(fs.readFileSync(einrichtungsDatei, "utf8"));
    assert.deepEqual([datei.schnittstelle, datei.server, datei.server_token, datei.modell, datei.preis_minute],
      ["openai", dienstAdresse, "", "probe-modell", 0]);
    // Fn cannot trigger here: the right Control key instead, saved at once.
    assert.equal(await ein.inputValue("#ein-taste"), "ctrl_r");
    assert.equal(await ein.locator("#ein-taste option[value=fn]").count(), 0);
    await waitFor(() => JSON.parse(fs.readFileSync(einrichtungsDatei, "utf8")).taste === "ctrl_r");
    // The listener reports another key first: the page offers it; then the chosen one: the sign turns green.
    await ein.waitForFunction(() => /Orvane sah „F8“, gewählt ist „Control rechts“/.test(
      document.getElementById("ein-taste-zeichen").textContent));
    assert.equal(await ein.isVisible("#ein-taste-zeichen button:text-is('„F8“ nehmen')"), true);
    await ein.waitForSelector("#ein-taste-zeichen.gut");
    assert.equal(await ein.textContent("#ein-taste-zeichen"), "✓ Orvane sieht „Control rechts“.");
    assert.equal(await ein.inputValue("#e-server"), dienstAdresse, "the form below shows the saved access");
  });

  await schritt("Mikrofon: der Pegel bewegt sich beim Sprechen; ohne Pegelmessung sagt die Seite es", async () => {
    const vorher = tastenFragen.length;
    pegelFolge.push(0.02, 0.05, 0.45, 0.7, 0.3);
    await ein.click("#ein-taste-weiter");
    await ein.waitForSelector("#ein-pegel-text.gut");
    assert.equal(await ein.textContent("#ein-pegel-text"), "✓ Das Mikrofon hört dich („Eingebautes Mikrofon“).");
    assert.ok(tastenFragen.slice(vorher).includes('POST {"aus":true}'), "leaving the key step ends the key catch");
    // What the meter showed went up and down with the level.
    await ein.waitForFunction(() => document.getElementById("ein-pegel").getAttribute("aria-valuenow") === "1");
    pegelFehlt = true;
    await ein.click("#schritt-mikrofon [data-zurueck]");
    await ein.click("#ein-taste-weiter");
    await ein.waitForSelector("#ein-pegel-text.warnung");
    assert.match(await ein.textContent("#ein-pegel-text"), /^Den Pegel kann diese Version von Orvane hier nicht zeigen\./);
    assert.equal(await ein.isVisible("#ein-pegel"), false);
  });

  await schritt("Das Probediktat landet auf der Seite, ein Fehlschlag wird genannt, danach „Fertig“", async () => {
    const scharf = ein.waitForResponse(r => r.url().includes("/api/probediktat") && r.request().method() === "POST");
    await ein.click("#ein-mikrofon-weiter");
    await scharf;
    assert.equal(await ein.textContent("#ein-probe-auftrag"), "Halte „Control rechts“ und sag etwas.");
    assert.equal(await probeSagen("diktat-fehler Kein Text erkannt."), "an die Seite");
    await ein.waitForSelector("#ein-probe-zeile.warnung");
    assert.equal(await ein.textContent("#ein-probe-zeile"), "Kein Text erkannt. Versuch es noch einmal.");
    assert.equal(await probeSagen("diktat Grüße an die Seite"), "an die Seite");
    await ein.waitForSelector("#ein-fertig-text", { state: "visible" });
    assert.equal(await ein.textContent("#ein-probe-text"), "Grüße an die Seite");
    assert.equal(await ein.textContent("#ein-fertig-text"), "Fertig — halte „Control rechts“, sprich, lass los.");
    assert.equal(await probeSagen("diktat Der nächste Text"), "nicht erwartet", "the next dictation goes to the cursor");
    if (bild) await ein.screenshot({ path: path.join(path.dirname(bild), "einrichtung-fertig.png") });
    await ein.click("#ein-probe-weiter");
    assert.equal(await ein.isVisible("#einrichtung"), false);
    assert.equal(await ein.isVisible("#einrichtung-erneut"), true);
  });

  await schritt("„Einrichtung erneut durchgehen“ beginnt mit den gespeicherten Werten; Zurück gibt das Warten auf", async () => {
    await ein.click("#einrichtung-erneut");
    await ein.waitForSelector("#schritt-dienst", { state: "visible" });
    assert.equal(await ein.isChecked("input[name=ein-vorlage][value=lokal]"), true);
    assert.equal(await ein.inputValue("#ein-server"), dienstAdresse);
    assert.equal(await ein.inputValue("#ein-modell"), "probe-modell");
    await ein.click("#ein-dienst-weiter");
    await ein.click("#ein-taste-weiter");
    const scharf = ein.waitForResponse(r => r.url().includes("/api/probediktat") && r.request().method() === "POST");
    await ein.click("#ein-mikrofon-weiter");
    await scharf;
    const aufgegeben = ein.waitForResponse(r => r.url().includes("/api/probediktat") &&
      r.request().postData() === '{"aus":true}');
    await ein.click("#schritt-probe [data-zurueck]");
    await aufgegeben;
    assert.equal(await probeSagen("diktat Niemand wartet"), "nicht erwartet");
    await ein.click("#schritt-mikrofon [data-zurueck]");
    await ein.click("#schritt-taste [data-zurueck]");
    assert.equal(await ein.isVisible("#schritt-dienst"), true);
  });

  await schritt("Nach dem Speichern sagt die Seite, welche Taste zu halten ist", async () => {
    await ein.fill("#e-stil", "Kurz.");
    await ein.click("#speichern");
    await ein.waitForFunction(() => document.getElementById("gespeichert").textContent === "Gespeichert.");
    assert.equal(await ein.textContent("#taste-zeile"), "Zum Diktieren: Halte „Control rechts“, sprich, lass los.");
    await ein.selectOption("#e-modus", "umschalten");
    await ein.click("#speichern");
    await ein.waitForFunction(() => /noch einmal/.test(document.getElementById("taste-zeile").textContent));
    assert.equal(await ein.textContent("#taste-zeile"), "Zum Diktieren: Drück „Control rechts“, sprich und drück noch einmal.");
    await ein.close();
    // The settings as they were, and the first page's record of them taken afresh, for the steps after.
    fs.writeFileSync(einrichtungsDatei, vorEinrichtung);
    await page.waitForFunction(vorher => JSON.stringify(gespeicherterSatz) === vorher,
      JSON.stringify(await (await fetch(adresse.replace("/?", "/api/stand?"))).json().then(st => st.einstellungen)),
      { timeout: 15000 });
  });

  await schritt("Ein alter Tab: eine Meldung, wie man neu öffnet, grauer Status, Änderungen bleiben zum Kopieren", async () => {
    await page.fill("#e-stil", "Noch nicht gespeichert.");
    server.kill("SIGTERM");
    await page.waitForSelector("#getrennt", { state: "visible", timeout: 15000 });
    const text = await page.textContent("#getrennt-text");
    for (const weg of [/Orvane-Symbol in der Leiste/, /Anwendungsmenü/, /„sprechwerk --oberflaeche“/, /neu gestartet/])
      assert.match(text, weg);
    assert.equal(await page.getAttribute("#dienst", "class"), "status");
    assert.equal(await page.textContent("#dienst"), "Keine Verbindung zu Orvane");
    // Further refreshes add nothing: one message, not one per failed request.
    await page.waitForTimeout(4500);
    assert.equal(await page.isVisible("#meldung"), false, await page.textContent("#meldung"));
    assert.equal(await page.inputValue("#e-stil"), "Noch nicht gespeichert.");
    assert.equal(await page.textContent("#getrennt-aenderungen"), "Stil: Noch nicht gespeichert.");
    assert.equal(await page.isVisible("#getrennt-kopieren"), true);
    // Leaving the tab asks first while edits are unsaved: the page holds up the unload (headless
    // chromium shows no dialog, so the event is asked directly).
    const aufhalten = () => page.evaluate(() => {
      const e = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(await aufhalten(), true);
    await page.fill("#e-stil", "Vorgelesen.");
    assert.equal(await aufhalten(), false);
  });

  assert.deepEqual(seitenfehler, []);
  assert.deepEqual(fremd, [], "die Seite lädt nichts von außen");
  console.log(`${bestanden} passed, 0 failed`);
} finally {
  await browser.close();
  server.kill("SIGKILL");
  stille.kill("SIGKILL");
  tonServer.kill("SIGKILL");
  dienst.close();
  fs.rmSync(heim, { recursive: true, force: true });
}

async function waitFor(bedingung, sekunden = 10) {
  for (let i = 0; i < sekunden * 20; i++) {
    if (bedingung()) return;
    await new Promise(r => setTimeout(r, 50));
  }
  assert.fail("Bedingung nicht erreicht");
}
