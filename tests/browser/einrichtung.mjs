// The guided first start in Chromium against the running program on a test desktop: the desktop
// test presses the keys and plays the speech when this script asks for them on standard output.
//   node einrichtung.mjs SEITE DIENST SCHLUESSEL
// Lines: "taste?" (press the trigger key), "pegel?" (speak), "pegel: TEXT", "diktat?" (hold the
// key and speak), "text: TEXT", "fertig: TEXT", then "ende"; a failure ends with status 1.
import { chromium } from "playwright-core";

const [seite, dienst, schluessel] = process.argv.slice(2);
const sagen = zeile => console.log(zeile);

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
let status = 0;
let page;
try {
  page = await browser.newPage({ viewport: { width: 940, height: 640 } });
  page.on("pageerror", e => sagen("Seitenfehler: " + e.message));
  await page.goto(seite);
  await page.waitForSelector("#schritt-dienst", { state: "visible", timeout: 20000 });
  await page.check("input[name=ein-vorlage][value=orvane]");
  await page.fill("#ein-server", dienst);
  await page.fill("#ein-token", schluessel);
  await page.click("#ein-pruefen");
  await page.waitForSelector("#ein-pruef-ergebnis.gut, #ein-pruef-ergebnis.warnung", { timeout: 30000 });
  sagen("pruefung: " + await page.textContent("#ein-pruef-ergebnis"));
  await page.click("#ein-dienst-weiter");

  // The program starts its key listener once the access is saved; the page shows when it sees the key.
  await page.waitForFunction(() => /^Drück jetzt/.test(document.getElementById("ein-taste-zeichen").textContent),
    null, { timeout: 30000 });
  sagen("taste? " + await page.inputValue("#ein-taste"));
  await page.waitForSelector("#ein-taste-zeichen.gut", { timeout: 30000 });
  sagen("taste gesehen: " + await page.textContent("#ein-taste-zeichen"));

  await page.click("#ein-taste-weiter");
  sagen("pegel?");
  await page.waitForSelector("#ein-pegel-text.gut, #ein-pegel-text.warnung", { timeout: 30000 });
  sagen("pegel: " + await page.textContent("#ein-pegel-text"));

  const scharf = page.waitForResponse(r => r.url().includes("/api/probediktat") && r.request().method() === "POST");
  await page.click("#ein-mikrofon-weiter");
  await scharf;
  sagen("diktat? " + await page.textContent("#ein-probe-auftrag"));
  await page.waitForSelector("#ein-fertig-text", { state: "visible", timeout: 60000 });
  sagen("text: " + await page.textContent("#ein-probe-text"));
  sagen("fertig: " + await page.textContent("#ein-fertig-text"));
  sagen("ende");
} catch (e) {
  sagen("FEHLER: " + e.message.split("\n")[0]);
  for (const id of ["ein-pruef-ergebnis", "ein-taste-zeichen", "ein-pegel-text", "ein-probe-zeile", "meldung"])
    sagen(id + ": " + await page.textContent("#" + id).catch(() => "?"));
  status = 1;
} finally {
  await browser.close();
}
process.exit(status);
