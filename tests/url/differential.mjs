// Differential test of the URL module against the URL Standard's reference
// implementation (npm whatwg-url), on generated inputs.
//
//   node differential.mjs <url_driver> [count] [seed]
//
// Inputs come from a seeded generator (the same seed gives the same inputs),
// go through whatwg-url and through url_driver, and every getter and every
// failure must agree. Exits 77 (ctest skips) when whatwg-url is not
// installed.
import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const SKIP = 77;

const [driver, countArg, seedArg] = process.argv.slice(2);
if (!driver) {
  console.error("usage: node differential.mjs <url_driver> [count] [seed]");
  process.exit(2);
}
const count = Number(countArg ?? 3000);
const seed = Number(seedArg ?? 20240611);

let whatwg;
try {
  whatwg = createRequire(path.join(root, "package.json"))("whatwg-url");
} catch {
  console.log("whatwg-url is not installed (npm install in the repository root): skipped");
  process.exit(SKIP);
}

// mulberry32: a small seeded generator, enough to pick from tables.
function generator(s) {
  let a = s >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = generator(seed);
const pick = (list) => list[Math.floor(random() * list.length)];
const chance = (p) => random() < p;
const repeat = (n, f) => Array.from({ length: n }, f).join("");

const schemes = [
  "https", "http", "HTTPS", "Http", "ws", "wss", "ftp", "file", "FILE", "tovaren", "TOVAREN",
  "about", "blob", "mailto", "data", "javascript", "foo", "sc", "a+b-c.d", "1http", "ht tp", "",
];
const afterScheme = [":", "://", ":/", ":///", ":\\\\", ":\\/", "://///", ": //", ":\t//"];
const userinfos = [
  "", "", "", "user@", "user:pass@", "u:p:q@", "@", "a@b@", "%40@", ":@", "üser:pä ss@", "u%3Ap@", "us er@",
];
const hosts = [
  "tovaren.app", "TOVAREN.APP", "tovaren.app.", "staging.tovaren.app", "example.com", "a", "localhost",
  "LOCALHOST", "127.0.0.1", "0x7f.1", "0177.0.0.1", "1.2.3", "999.1.1.1", "4294967295", "4294967296",
  "0x", "1.2.3.4.5", "1.2.3.4.", "09.1", "[::1]", "[1:2::3]", "[::ffff:1.2.3.4]", "[1::2::3]", "[::1",
  "[0:0:0:0:0:0:0:1]", "[1:0::0:0:8]", "ex%41mple.com", "%zz", "a%2eb", "xn--nxasmq6b.com", "xn--",
  "faß.de", "bücher.de", "中文.com", "日本。jp", "ＥＸＡＭＰＬＥ.com", "💩.la", "ς.gr", "ﬁ.com", "é",
  "a b", "a%20b", "a<b", "a^b", "a|b", "", "a..b", "-x.y", "x-.y", "ab--c.de", "%E4%B8%AD.com",
];
const ports = ["", "", "", ":", ":80", ":443", ":8080", ":0", ":65535", ":65536", ":00080", ":x", ":21", ":1e2"];
const segments = [
  "a", "api", "x y", "..", ".", "%2e", "%2E%2e", ".%2e", "%2e.", "..%2f", "é", "中", "%", "%zz", "%41", "",
  "C:", "c|", "C|", "{}", "^", "`", "|", "'", "\"", "<>", "\t", "\n", "a\u0000b", "~", "%2F", ";p", "a.b",
];
const queries = ["", "", "?", "?a=b", "?a b", "?'\"<>", "?é", "?y=1&z=%20", "??", "?%zz", "?\u0001"];
const fragments = ["", "", "#", "#x", "#a b", "#é", "#`", "#<>", "##", "#%zz"];
const spaces = ["", "", "", " ", "\t", "\n", "\u0000", "\u001f ", "  "];
const bases = [
  null, "https://tovaren.app/", "https://tovaren.app/api/x?y=1#z", "http://a/b/c/d;p?q",
  "file:///C:/dir/file", "file://host/dir/", "tovaren://app/dir/file", "about:blank", "mailto:x@y",
  "non-special://h/p/q", "sc:/a/b", "blob:https://tovaren.app/uuid", "ftp://f.example:21/d/",
  "https://[::1]:8443/x/",
];
const relatives = [
  "/api/../admin", "/api/%2e%2e/admin", "/api/x?y=1", "//other/p", "\\\\other\\p", "?q", "#f", "..", "../a",
  "./b", "a", "", " ", "/", "C|/x", "/C:/x", "file:x", "http:x", "https:/x", "//", "///x", "\\x", "..\\..\\y",
  "?", "#", "/.//x", "/..//x", "a:b", "//[::1]/", "//user@h:1/",
];

function path_part(sep) {
  return repeat(Math.floor(random() * 4), () => sep() + pick(segments));
}
const slash = () => (chance(0.8) ? "/" : "\\");

function absolute() {
  let s = pick(spaces) + pick(schemes) + pick(afterScheme);
  if (chance(0.9)) s += pick(userinfos) + pick(hosts) + pick(ports);
  s += path_part(slash);
  if (chance(0.3)) s += slash();
  return s + pick(queries) + pick(fragments) + pick(spaces);
}

function relative() {
  let s = pick(spaces) + pick(relatives) + path_part(slash);
  if (chance(0.3)) s += pick(queries);
  return s + pick(fragments);
}

function testCase() {
  if (chance(0.5)) return { input: absolute(), base: chance(0.3) ? pick(bases) : null };
  const base = chance(0.15) ? absolute() : pick(bases);
  return { input: relative(), base };
}

function reference({ input, base }) {
  try {
    const url = base === null ? new whatwg.URL(input) : new whatwg.URL(input, base);
    return {
      href: url.href, protocol: url.protocol, username: url.username, password: url.password,
      host: url.host, hostname: url.hostname, port: url.port, pathname: url.pathname,
      search: url.search, hash: url.hash, origin: url.origin,
    };
  } catch {
    return { failure: true };
  }
}

const cases = Array.from({ length: count }, testCase);
const run = spawnSync(driver, [], {
  input: cases.map((c) => JSON.stringify(c)).join("\n") + "\n",
  maxBuffer: 1 << 30,
});
if (run.status !== 0) {
  console.error(`url_driver failed: status ${run.status} ${run.stderr}`);
  process.exit(1);
}
const lines = run.stdout.toString("utf8").split("\n").filter((l) => l !== "");
if (lines.length !== cases.length) {
  console.error(`url_driver wrote ${lines.length} lines for ${cases.length} inputs`);
  process.exit(1);
}

const fields = ["href", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search",
  "hash", "origin"];
let differences = 0;
let failures = 0;
cases.forEach((c, i) => {
  const expected = reference(c);
  const actual = JSON.parse(lines[i]);
  if (expected.failure) failures++;
  const differs = expected.failure || actual.failure
    ? Boolean(expected.failure) !== Boolean(actual.failure)
    : fields.some((f) => expected[f] !== actual[f]);
  if (differs) {
    differences++;
    if (differences <= 20) {
      console.log(`difference: ${JSON.stringify(c)}`);
      console.log(`  whatwg-url: ${JSON.stringify(expected)}`);
      console.log(`  ours:       ${JSON.stringify(actual)}`);
    }
  }
});
console.log(`${cases.length} inputs (seed ${seed}, ${failures} failing to parse), ${differences} differences`);
console.log(`${cases.length - differences} passed, ${differences} failed`);
process.exit(differences === 0 ? 0 : 1);
