// The S3 peers of the real browser group: the moto server on a loopback port (tests/support/moto_server.py,
// signature checking on) and boto3 (tests/support/s3_peer.py, package_seed.py, run by the launcher) to seed
// buckets and packages as another client would and to read back what the program wrote.
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createInterface } from "node:readline";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

import { startBridge, startBrowser, OUT_DIR } from "./harness.mjs";

const support = join(dirname(fileURLToPath(import.meta.url)), "../support");

export async function startMoto() {
  const child = spawn("python3", [join(support, "moto_server.py"), "--host", "127.0.0.1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const info = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.startsWith("READY ")) resolve(JSON.parse(line.slice(6)));
    });
    child.once("exit", (code) => reject(new Error(`moto exited with ${code}`)));
  });
  const keys = { access_key: info.access_key, secret_key: info.secret_key };
  // The launcher runs boto3 for us: its answer, or the failure it reports.
  const run = async (path, request) => {
    const res = await fetch(`${info.endpoint}/__zelto/${path}`, { method: "POST", body: JSON.stringify(request) });
    if (!res.ok) throw new Error(`${path} failed: ${await res.text()}`);
    return res.json();
  };
  const peer = (ops) => run("peer", { ...keys, ops });
  return {
    endpoint: info.endpoint,
    // What the program needs to reach moto, and nothing else of the machine's AWS settings.
    env: (dir) => ({
      AWS_ENDPOINT_URL_S3: info.endpoint,
      AWS_ACCESS_KEY_ID: info.access_key,
      AWS_SECRET_ACCESS_KEY: info.secret_key,
      AWS_EC2_METADATA_DISABLED: "true",
      AWS_CONFIG_FILE: join(dir, "no-aws-config"),
      AWS_SHARED_CREDENTIALS_FILE: join(dir, "no-aws-credentials"),
      AWS_SESSION_TOKEN: undefined,
      AWS_PROFILE: undefined,
      AWS_ENDPOINT_URL: undefined,
      AWS_REGION: undefined,
      AWS_DEFAULT_REGION: undefined,
      NO_PROXY: "127.0.0.1,localhost",
    }),
    peer,
    async createBucket(bucket) {
      const [r] = await peer([{ op: "create_bucket", bucket, versioned: true }]);
      if (r.error) throw new Error(`create_bucket: ${r.error}`);
    },
    // A revision written by another client; `files` maps logical paths to texts. Gives the seed's answer.
    seed(bucket, namespace, files, message = "seed") {
      const b64 = Object.fromEntries(Object.entries(files).map(([k, v]) => [k, Buffer.from(v).toString("base64")]));
      return run("seed", { ...keys, bucket, namespace, files: b64, message, latest: true });
    },
    async getText(bucket, key) {
      const [r] = await peer([{ op: "get_object", bucket, key }]);
      if (r.error) throw new Error(`get_object ${key}: ${r.error}`);
      return Buffer.from(r.body_b64, "base64").toString("utf8");
    },
    async close() {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
    },
  };
}

// The whole stack of a real browser group: moto with one versioned bucket, the bridge handing every call to
// the application's dispatcher (with the catalog test server), and Chromium. `close()` stops what started.
export async function startRealStack(bucket) {
  const started = [];
  const close = async () => {
    for (const part of started.reverse()) await part.close();
  };
  try {
    const moto = await startMoto();
    started.push(moto);
    await moto.createBucket(bucket);
    const bridge = await startBridge({ real: true, catalog: true, env: moto.env(OUT_DIR) });
    started.push(bridge);
    const browser = await startBrowser();
    started.push(browser);
    mkdirSync(OUT_DIR, { recursive: true });
    return { moto, bridge, browser, close };
  } catch (e) {
    await close();
    throw e;
  }
}
