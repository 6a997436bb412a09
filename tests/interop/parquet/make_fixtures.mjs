// Writes the Parquet manifest fixtures that the C++ reader must read, with two independent
// writers: DuckDB and parquet-wasm (arrow-rs). Every codec each offers, data page v2, dictionary
// and plain encodings, OPTIONAL columns, reordered and extra columns, NULL cells, a signed "size"
// column and a LargeUtf8 "name" (both refused by the reader). Also writes fixtures.json: for each file its
// writer, settings and what the reader must return (the table, or the error text), and what
// DuckDB reports of its codecs and encodings.
//   node make_fixtures.mjs OUTDIR
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { DuckDBInstance } from '@duckdb/node-api';
import * as wasm from 'parquet-wasm';
import * as arrow from 'apache-arrow';

const out = process.argv[2];
if (!out) throw new Error('usage: node make_fixtures.mjs OUTDIR');
mkdirSync(out, { recursive: true });

// ---------------------------------------------------------------------------- the rows

const sha256 = (text) => createHash('sha256').update(text).digest();
const plainHash = (text) => Buffer.concat([Buffer.from([0x16, 0x20]), sha256(text)]);
const chunkedHash = (text) => Buffer.concat([Buffer.from([0x90, 0xea, 0x02, 0x20]), sha256(text)]);

const headerRow = {
  name: '.', place: '.', size: 0n, multihash: Buffer.from([0, 0]),
  meta: '{"owner":"peer","tags":["a","b"]}',
  info: '{"message":"fixture","version":"v0","workflow":null}',
};
const small = [
  headerRow,
  { name: 'README.md', place: 's3://bucket/pkg/README.md?versionId=v1', size: 1234n, multihash: plainHash('readme'),
    meta: 'null', info: '{}' },
  { name: 'data/données.csv', place: 's3://bucket/pkg/data/donn%C3%A9es.csv?versionId=v2', size: 0n,
    multihash: chunkedHash(''), meta: '{"k":1}', info: '{"z":"first","a":"second"}' },
  { name: 'data/日本語/😀.txt', place: 'file:///home/u/pkg/data/%E6%97%A5.txt', size: 18446744073709551615n,
    multihash: plainHash('emoji'), meta: ' null ', info: 'null' },
  { name: 'a/b', place: 's3://bucket/pkg/a/b?versionId=first', size: 1n, multihash: plainHash('ab1'),
    meta: '[1,2.5,"x"]', info: '{"n":1.0}' },
  { name: 'a-b', place: 's3://bucket/pkg/a-b?versionId=v3', size: 9007199254740993n, multihash: plainHash('a-b'),
    meta: '{"nested":{"b":1,"a":[{"y":2,"x":1}]}}', info: '{"tab":"\\t","ctl":"\\u001f"}' },
  { name: 'a//b', place: 's3://bucket/pkg/a/b?versionId=second', size: 2n, multihash: plainHash('ab2'),
    meta: 'null', info: '{}' },
  { name: 'x\\y.bin', place: 's3://bucket/pkg/x/y.bin?versionId=v4', size: 42n, multihash: chunkedHash('xy'),
    meta: 'null', info: '{"same":"place"}' },
];
// A larger set: several row groups and pages, repeated texts for dictionaries.
const bulk = [headerRow];
for (let i = 0; i < 1100; i++) {
  const n = String(i).padStart(5, '0');
  bulk.push({
    name: `bulk/${n}.dat`, place: `s3://bucket/pkg/bulk/${n}.dat?versionId=v${i % 7}`, size: BigInt(i) * 1000003n,
    multihash: i % 2 ? plainHash(n) : chunkedHash(n), meta: i % 3 ? 'null' : `{"i":${i}}`,
    info: `{"kind":"${['csv', 'txt', 'bin'][i % 3]}"}`,
  });
}

// What a reader of manifests makes of the rows: the header from the first; entries keyed by path
// (separators "/" and "\\", empty and "." parts ignored), later duplicates winning. Metadata stays
// as the stored text (JSON numbers such as 1.0 must not pass through a JavaScript number);
// entries are [name, place, size, multihash hex, meta.json, info.json].
const pathKey = (p) => p.split(/[\\/]/).filter((c, i) => c !== '' && !(c === '.' && i > 0)).join('/');
function expectedTable(rows) {
  const entries = new Map();
  for (const r of rows.slice(1)) {
    entries.delete(pathKey(r.name));
    entries.set(pathKey(r.name), [r.name, r.place, r.size.toString(), r.multihash.toString('hex'), r.meta, r.info]);
  }
  return { header: [rows[0].meta, rows[0].info], entries: [...entries.values()] };
}
const tables = { small: expectedTable(small), bulk: expectedTable(bulk) };

// ---------------------------------------------------------------------------- DuckDB

const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
const db = await instance.connect();
const q = (s) => `'${String(s).replaceAll("'", "''")}'`;
const orNull = (value, literal) => (value === null ? 'NULL' : literal(value));

async function duckTable(rows, { signed = false, shuffled = false } = {}) {
  await db.run('DROP TABLE IF EXISTS t');
  const sizeType = signed ? 'BIGINT' : 'UBIGINT';
  await db.run(`CREATE TABLE t (name VARCHAR, place VARCHAR, size ${sizeType}, multihash BLOB, "meta.json" VARCHAR, "info.json" VARCHAR)`);
  for (let start = 0; start < rows.length; start += 500) {
    const values = rows.slice(start, start + 500).map((r) =>
      `(${orNull(r.name, q)}, ${orNull(r.place, q)}, ${orNull(r.size, (v) => (signed ? BigInt.asIntN(64, v) : v))}, ` +
      `${orNull(r.multihash, (v) => `from_hex(${q(v.toString('hex'))})`)}, ${orNull(r.meta, q)}, ${orNull(r.info, q)})`);
    await db.run(`INSERT INTO t VALUES ${values.join(',')}`);
  }
  return shuffled
    ? `SELECT "info.json", 42::INTEGER AS extra_number, multihash, 'extra' AS extra_text, "meta.json", size, place, name FROM t`
    : 'SELECT * FROM t';
}

async function duckWrite(file, rows, options, shape = {}) {
  const select = await duckTable(rows, shape);
  const opts = Object.entries(options).map(([k, v]) => `${k} ${v}`).join(', ');
  await db.run(`COPY (${select}) TO ${q(join(out, file))} (FORMAT parquet, ${opts})`);
}

// ---------------------------------------------------------------------------- parquet-wasm

function arrowTable(rows, { signed = false, large = false, nullable = false, shuffled = false } = {}) {
  const columns = {
    name: [large ? new arrow.LargeUtf8() : new arrow.Utf8(), rows.map((r) => r.name)],
    place: [new arrow.Utf8(), rows.map((r) => r.place)],
    size: [signed ? new arrow.Int64() : new arrow.Uint64(), rows.map((r) => (signed ? BigInt.asIntN(64, r.size) : r.size))],
    multihash: [new arrow.Binary(), rows.map((r) => new Uint8Array(r.multihash))],
    'meta.json': [new arrow.Utf8(), rows.map((r) => r.meta)],
    'info.json': [new arrow.Utf8(), rows.map((r) => r.info)],
  };
  if (shuffled) {
    columns.extra = [new arrow.Float64(), rows.map((_, i) => i / 4)];
  }
  let order = Object.keys(columns);
  if (shuffled) order = ['multihash', 'extra', 'info.json', 'size', 'name', 'meta.json', 'place'];
  const fields = order.map((n) => new arrow.Field(n, columns[n][0], nullable));
  const schema = new arrow.Schema(fields);
  const children = order.map((n) => arrow.vectorFromArray(columns[n][1], columns[n][0]).data[0]);
  const data = arrow.makeData({ type: new arrow.Struct(fields), length: rows.length, nullCount: 0, children });
  return new arrow.Table(schema, new arrow.RecordBatch(schema, data));
}

function wasmWrite(file, rows, configure, shape = {}) {
  const table = wasm.Table.fromIPCStream(arrow.tableToIPC(arrowTable(rows, shape), 'stream'));
  let props = new wasm.WriterPropertiesBuilder().setCreatedBy('parquet-wasm fixture');
  props = configure(props);
  writeFileSync(join(out, file), wasm.writeParquet(table, props.build()));
}

// ---------------------------------------------------------------------------- the fixtures

const fixtures = [];
const ok = (rows) => ({ table: rows === small ? 'small' : 'bulk' });
const refused = (message) => ({ error: message });

for (const codec of ['uncompressed', 'snappy', 'gzip', 'zstd', 'brotli', 'lz4', 'lz4_raw']) {
  const file = `duckdb-${codec}.parquet`;
  await duckWrite(file, small, { COMPRESSION: codec });
  fixtures.push({ file, writer: 'duckdb', settings: { codec }, ...ok(small) });
}
await duckWrite('duckdb-v2-bulk.parquet', bulk, { COMPRESSION: 'zstd', PARQUET_VERSION: 'V2', ROW_GROUP_SIZE: 1024 });
fixtures.push({ file: 'duckdb-v2-bulk.parquet', writer: 'duckdb', settings: { codec: 'zstd', version: 'V2', row_group_size: 1024 }, ...ok(bulk) });
await duckWrite('duckdb-v2-small.parquet', small, { COMPRESSION: 'snappy', PARQUET_VERSION: 'V2' });
fixtures.push({ file: 'duckdb-v2-small.parquet', writer: 'duckdb', settings: { codec: 'snappy', version: 'V2' }, ...ok(small) });
await duckWrite('duckdb-v1-bulk.parquet', bulk, { COMPRESSION: 'snappy', ROW_GROUP_SIZE: 1024 });
fixtures.push({ file: 'duckdb-v1-bulk.parquet', writer: 'duckdb', settings: { codec: 'snappy', version: 'V1', row_group_size: 1024 }, ...ok(bulk) });
await duckWrite('duckdb-reordered-extra.parquet', small, { COMPRESSION: 'gzip' }, { shuffled: true });
fixtures.push({ file: 'duckdb-reordered-extra.parquet', writer: 'duckdb', settings: { codec: 'gzip', columns: 'reordered, extra' }, ...ok(small) });
await duckWrite('duckdb-signed-size.parquet', small, { COMPRESSION: 'snappy' }, { signed: true });
fixtures.push({ file: 'duckdb-signed-size.parquet', writer: 'duckdb', settings: { size: 'BIGINT' }, ...refused("Arrow error: Schema error: invalid 'size'") });
// NULL cells: the header row's unread columns may be NULL; any other NULL is refused naming its column.
await duckWrite('duckdb-null-header.parquet', [{ ...headerRow, name: null, place: null, size: null, multihash: null }, ...small.slice(1)],
  { COMPRESSION: 'snappy' });
fixtures.push({ file: 'duckdb-null-header.parquet', writer: 'duckdb', settings: { nulls: 'header name, place, size, multihash' }, ...ok(small) });
for (const [column, field] of [['name', 'name'], ['place', 'place'], ['size', 'size'], ['multihash', 'multihash'],
  ['info.json', 'info'], ['meta.json', 'meta']]) {
  const file = `duckdb-null-${column.replace('.json', '')}.parquet`;
  await duckWrite(file, [headerRow, small[1], { ...small[2], [field]: null }], { COMPRESSION: 'snappy' });
  fixtures.push({ file, writer: 'duckdb', settings: { nulls: `entry ${column}` }, ...refused(`Arrow error: Schema error: invalid '${column}'`) });
}
await duckWrite('duckdb-null-header-meta.parquet', [{ ...headerRow, meta: null }, small[1]], { COMPRESSION: 'snappy' });
fixtures.push({ file: 'duckdb-null-header-meta.parquet', writer: 'duckdb', settings: { nulls: 'header meta.json' }, ...refused("Arrow error: Schema error: invalid 'meta.json'") });

const C = wasm.Compression;
for (const codec of ['UNCOMPRESSED', 'SNAPPY', 'GZIP', 'BROTLI', 'LZ4', 'ZSTD', 'LZ4_RAW']) {
  const file = `wasm-${codec.toLowerCase()}.parquet`;
  wasmWrite(file, small, (p) => p.setCompression(C[codec]));
  fixtures.push({ file, writer: 'parquet-wasm', settings: { codec }, ...ok(small) });
}
const E = wasm.Encoding;
wasmWrite('wasm-v2-delta.parquet', bulk, (p) => p
  .setCompression(C.ZSTD).setWriterVersion(wasm.WriterVersion.V2).setDictionaryEnabled(false)
  .setColumnEncoding('name', E.DELTA_BYTE_ARRAY).setColumnEncoding('place', E.DELTA_LENGTH_BYTE_ARRAY)
  .setColumnEncoding('size', E.DELTA_BINARY_PACKED).setColumnEncoding('multihash', E.DELTA_LENGTH_BYTE_ARRAY)
  .setColumnEncoding('meta.json', E.DELTA_BYTE_ARRAY).setColumnEncoding('info.json', E.PLAIN)
  .setMaxRowGroupSize(1000).setDataPageSizeLimit(4096).setWriteBatchSize(256));
fixtures.push({ file: 'wasm-v2-delta.parquet', writer: 'parquet-wasm',
  settings: { codec: 'ZSTD', version: 'V2', encodings: 'DELTA_BYTE_ARRAY, DELTA_LENGTH_BYTE_ARRAY, DELTA_BINARY_PACKED, PLAIN' }, ...ok(bulk) });
wasmWrite('wasm-dictionary.parquet', bulk, (p) => p
  .setCompression(C.SNAPPY).setDictionaryEnabled(true).setMaxRowGroupSize(700).setDataPageSizeLimit(2048).setWriteBatchSize(128));
fixtures.push({ file: 'wasm-dictionary.parquet', writer: 'parquet-wasm', settings: { codec: 'SNAPPY', dictionary: true, pages: 'small' }, ...ok(bulk) });
wasmWrite('wasm-plain-v2.parquet', small, (p) => p
  .setCompression(C.GZIP).setDictionaryEnabled(false).setWriterVersion(wasm.WriterVersion.V2));
fixtures.push({ file: 'wasm-plain-v2.parquet', writer: 'parquet-wasm', settings: { codec: 'GZIP', dictionary: false, version: 'V2' }, ...ok(small) });
wasmWrite('wasm-optional.parquet', small, (p) => p.setCompression(C.LZ4_RAW), { nullable: true });
fixtures.push({ file: 'wasm-optional.parquet', writer: 'parquet-wasm', settings: { codec: 'LZ4_RAW', nullable: true }, ...ok(small) });
wasmWrite('wasm-reordered-extra.parquet', small, (p) => p.setCompression(C.BROTLI), { shuffled: true });
fixtures.push({ file: 'wasm-reordered-extra.parquet', writer: 'parquet-wasm', settings: { codec: 'BROTLI', columns: 'reordered, extra' }, ...ok(small) });
wasmWrite('wasm-signed-size.parquet', small, (p) => p.setCompression(C.SNAPPY), { signed: true });
fixtures.push({ file: 'wasm-signed-size.parquet', writer: 'parquet-wasm', settings: { size: 'Int64' }, ...refused("Arrow error: Schema error: invalid 'size'") });
wasmWrite('wasm-large-utf8.parquet', small, (p) => p.setCompression(C.SNAPPY), { large: true });
fixtures.push({ file: 'wasm-large-utf8.parquet', writer: 'parquet-wasm', settings: { name: 'LargeUtf8' }, ...refused("Arrow error: Schema error: invalid 'name'") });

// What DuckDB reports of each file: its codecs and encodings.
for (const f of fixtures) {
  const meta = await db.runAndReadAll(
    `SELECT list(DISTINCT compression ORDER BY compression), flatten(list(DISTINCT string_split(encodings, ', ')))
     FROM parquet_metadata(${q(join(out, f.file))})`);
  const [codecs, encodings] = meta.getRowsJS()[0];
  f.reported = { codecs, encodings: [...new Set(encodings)].sort() };
  f.bytes = readFileSync(join(out, f.file)).length;
}
// One fixture a line, one expected entry a line: readable diffs, small file.
const lines = ['{"fixtures": ['];
fixtures.forEach((f, i) => lines.push(' ' + JSON.stringify(f) + (i + 1 < fixtures.length ? ',' : '')));
lines.push('], "tables": {');
Object.entries(tables).forEach(([name, t], i, all) => {
  lines.push(` ${JSON.stringify(name)}: {"header": ${JSON.stringify(t.header)}, "entries": [`);
  t.entries.forEach((e, k) => lines.push('  ' + JSON.stringify(e) + (k + 1 < t.entries.length ? ',' : '')));
  lines.push(' ]}' + (i + 1 < all.length ? ',' : ''));
});
lines.push('}}');
writeFileSync(join(out, 'fixtures.json'), lines.join('\n') + '\n');
