// Reads Parquet manifests with two independent readers, DuckDB and parquet-wasm (arrow-rs), and
// decodes their "ARROW:schema" entry with apache-arrow. Prints one JSON document:
//   { "<file>": { duckdb: {...}, wasm: {...}, arrow_schema: [...] }, ... }
// Values are given as text so that nothing is lost on the way: sizes in decimal, multihash bytes
// in lowercase hex.
//   node read_ours.mjs FILE...
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';
import * as wasm from 'parquet-wasm';
import * as arrow from 'apache-arrow';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const columns = ['name', 'place', 'size', 'multihash', 'meta.json', 'info.json'];

async function readWithDuckDB(conn, file) {
  const path = file.replaceAll("'", "''");
  const rows = await conn.runAndReadAll(
    `SELECT name, place, size::VARCHAR AS size, lower(hex(multihash)) AS multihash, "meta.json", "info.json"
     FROM read_parquet('${path}', file_row_number = true) ORDER BY file_row_number`);
  const groups = await conn.runAndReadAll(
    `SELECT row_group_id, any_value(row_group_num_rows)::BIGINT AS n, list(DISTINCT compression) AS codecs
     FROM parquet_metadata('${path}') GROUP BY row_group_id ORDER BY row_group_id`);
  const types = await conn.runAndReadAll(`DESCRIBE SELECT * FROM read_parquet('${path}')`);
  const schema = await conn.runAndReadAll(
    `SELECT name, type, repetition_type, converted_type, logical_type FROM parquet_schema('${path}')`);
  return {
    rows: rows.getRowsJS().map((r) => r.map((v) => (v === null ? null : String(v)))),
    row_groups: groups.getRowsJS().map((r) => Number(r[1])),
    codecs: [...new Set(groups.getRowsJS().flatMap((r) => r[2]))].sort(),
    types: types.getRowsJS().map((r) => [r[0], r[1]]),
    schema: schema.getRowsJS().map((r) => r.map((v) => (v === null ? null : String(v)))),
  };
}

async function readWithWasm(file) {
  const bytes = new Uint8Array(readFileSync(file));
  const table = arrow.tableFromIPC(wasm.readParquet(bytes).intoIPCStream());
  const rows = [];
  const cols = columns.map((c) => table.getChild(c));
  for (let i = 0; i < table.numRows; i++) {
    rows.push(cols.map((col, k) => {
      const v = col.get(i);
      if (k === 2) return v.toString();
      if (k === 3) return hex(v);
      return v;
    }));
  }
  const pq = await wasm.ParquetFile.fromFile(new Blob([bytes]));
  const meta = pq.metadata();
  const groups = meta.rowGroups();
  const codecs = new Set();
  for (const g of groups) for (const c of g.columns()) codecs.add(wasm.Compression[c.compression()]);
  const kv = meta.fileMetadata().keyValueMetadata();
  return {
    rows,
    row_groups: groups.map((g) => g.numRows()),
    codecs: [...codecs].sort(),
    fields: table.schema.fields.map((f) => [f.name, String(f.type), f.nullable]),
    created_by: meta.fileMetadata().createdBy() ?? null,
    arrow_schema_b64: kv.get('ARROW:schema') ?? null,
  };
}

// The entry is one encapsulated Schema message; an end-of-stream marker makes it an IPC stream.
function decodeArrowSchema(b64) {
  const message = Buffer.from(b64, 'base64');
  const stream = Buffer.concat([message, Buffer.from([0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0])]);
  const table = arrow.tableFromIPC(stream);
  return table.schema.fields.map((f) => ({
    name: f.name,
    type: String(f.type),
    typeId: f.type.typeId,
    bitWidth: f.type.bitWidth ?? null,
    isSigned: f.type.isSigned ?? null,
    nullable: f.nullable,
    children: f.type.children?.length ?? 0,
  }));
}

const instance = await DuckDBInstance.create(':memory:');
const conn = await instance.connect();
const out = {};
for (const file of process.argv.slice(2)) {
  const duckdb = await readWithDuckDB(conn, file);
  const w = await readWithWasm(file);
  out[file] = { duckdb, wasm: w, arrow_schema: w.arrow_schema_b64 ? decodeArrowSchema(w.arrow_schema_b64) : null };
}
process.stdout.write(JSON.stringify(out));
