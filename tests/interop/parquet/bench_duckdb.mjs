// The DuckDB side of bench_parquet: takes the rows of a Parquet manifest (loaded untimed), then
// times writing them with Snappy in row groups of 1,024 rows, and reading that file back into a
// table. Prints {"threads": n, "write_ms": [...], "read_ms": [...]}.
//   node bench_duckdb.mjs MANIFEST OUTDIR REPEATS THREADS
import { join } from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';

const [manifest, outDir, repeats = '5', threads = '1'] = process.argv.slice(2);
const q = (s) => `'${String(s).replaceAll("'", "''")}'`;
const instance = await DuckDBInstance.create(':memory:', { threads });
const db = await instance.connect();
await db.run(`CREATE TABLE rows AS SELECT * FROM read_parquet(${q(manifest)})`);
const target = join(outDir, `duckdb-${threads}.parquet`);
const write = [], read = [];
for (let i = 0; i < Number(repeats); i++) {
  let t = process.hrtime.bigint();
  await db.run(`COPY rows TO ${q(target)} (FORMAT parquet, COMPRESSION snappy, ROW_GROUP_SIZE 1024)`);
  write.push(Number(process.hrtime.bigint() - t) / 1e6);
  t = process.hrtime.bigint();
  await db.run(`CREATE OR REPLACE TABLE back AS SELECT * FROM read_parquet(${q(target)})`);
  read.push(Number(process.hrtime.bigint() - t) / 1e6);
}
const count = (await db.runAndReadAll('SELECT count(*)::INTEGER FROM back')).getRowsJS()[0][0];
process.stdout.write(JSON.stringify({ threads: Number(threads), rows: count, write_ms: write, read_ms: read }));
