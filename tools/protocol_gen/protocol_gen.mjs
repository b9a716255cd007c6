#!/usr/bin/env node
// Generates both halves of the core protocol from core/protocol/schema/*.json: the C++ types
// with strict JSON mapping (one header and source per schema file) and the TypeScript zod
// schemas (one module). Both sides come from the same source, so they cannot drift.
//
//   node protocol_gen.mjs --schema DIR --cpp OUTDIR      C++ into OUTDIR/protocol/generated/
//   node protocol_gen.mjs --schema DIR --ts FILE         TypeScript into FILE
//
// A schema file holds "enums", "strings", "records", "events" and "commands". A field is a type name, or
// { "type": …, "default": …, "doc": …, and checks }. Types: string, int, uint, double, bool,
// json (any value), object (a JSON object), map (text to text), an enum, string or record name
// (a "strings" entry names a kind of text, such as an id, that is a string on the wire); "T[]" is
// a list, "T[N]" a list of exactly N, and "T?" may be null (it is still always present). "optional": true marks a field that
// is left out when it has no value. Checks, enforced on both sides: "min" (numbers), "length"
// and "maxLength" (lists), "only" (a subset of an enum's values). Enum values may name their C++
// enumerator: "faceswap_hd=FaceSwapHd".
//
// A schema file may also hold "endpoints": the backend's HTTP endpoints, each with its path, method,
// auth ("none" or "bearer"), request and answer records, body limit ("64 KiB", "16 MiB + 64 KiB"),
// whether it hashes a password or may call a vendor, and whether a blank body reads as an empty
// object ("blankBody"); the endpoint's key names its type, protocol::endpoints::<Key>. They give the server its route table and request checks, and the core its
// request builders and answer readers. The server's checks of a request field: "required" (present
// and not blank), "maxChars" (text; with "capBy" the server's configured limit of that name caps
// it), "trim", "choices" (text compared lower-cased), "min" and "max" (numbers), "large" (read in
// place by the handler); "sample" is the field's value in the maximal sample.
//
// An enum may list "drivers": the values the shell has a driver for, each with the commands it
// takes beyond those every driver takes. A field of that enum then says "only": "drivers" (every
// value with a driver) or "only": "drivers taking it" (the values listing the field's command), so a
// new value is one entry there, not an edit of every command's list.
import { mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
if (!args.schema || (!args.cpp && !args.ts)) {
  console.error('usage: protocol_gen.mjs --schema DIR (--cpp OUTDIR | --ts FILE)');
  process.exit(2);
}

// ---- reading the schema ----

const files = readdirSync(args.schema)
  .filter((f) => f.endsWith('.json'))
  .sort()
  .map((f) => ({ name: basename(f, '.json'), ...JSON.parse(readFileSync(join(args.schema, f), 'utf8')) }));

const fail = (message) => {
  console.error(`protocol_gen: ${message}`);
  process.exit(1);
};

const enums = new Map(); // name → { file, doc, values: [{ value, cpp }] }
const strings = new Map(); // name → { file, doc }
const records = new Map(); // name → { file, doc, fields, kind: 'record' | 'event' | 'command', type? }
const upperFirst = (s) => s[0].toUpperCase() + s.slice(1);
const enumerator = (value) =>
  value
    .split(/[^A-Za-z0-9]+/)
    .filter(Boolean)
    .map(upperFirst)
    .join('');

// A misspelt key would silently drop a check or a default, so every key is one the generator knows.
const onlyKeys = (where, spec, known) => {
  for (const key of Object.keys(spec)) if (!known.includes(key)) fail(`${where}: unknown key "${key}"`);
};
const FIELD_KEYS = ['type', 'default', 'doc', 'optional', 'min', 'max', 'length', 'maxLength', 'only', 'sample',
  'required', 'maxChars', 'capBy', 'trim', 'choices', 'large'];
const normaliseFields = (where, fields = {}) =>
  Object.entries(fields).map(([name, spec]) => {
    if (typeof spec === 'string') return { name, type: spec };
    onlyKeys(`${where}.${name}`, spec, FIELD_KEYS);
    return { name, ...spec };
  });

for (const file of files) {
  onlyKeys(`${file.name}.json`, file, ['name', 'doc', 'enums', 'strings', 'records', 'events', 'commands', 'endpoints']);
  for (const [name, spec] of Object.entries(file.strings ?? {})) {
    onlyKeys(name, spec, ['doc']);
    if (enums.has(name) || strings.has(name)) fail(`${name} is declared twice`);
    strings.set(name, { file: file.name, doc: spec.doc });
  }
  for (const [name, spec] of Object.entries(file.enums ?? {})) {
    onlyKeys(name, spec, ['doc', 'values', 'drivers']);
    if (enums.has(name) || records.has(name) || strings.has(name)) fail(`${name} is declared twice`);
    const values = spec.values.map((v) => {
      const [value, cpp] = v.split('=');
      return { value, cpp: cpp ?? enumerator(value) };
    });
    for (const value of Object.keys(spec.drivers ?? {}))
      if (!values.some((v) => v.value === value)) fail(`${name}.drivers: ${value} is not a ${name}`);
    enums.set(name, { file: file.name, doc: spec.doc, values, drivers: spec.drivers });
  }
  for (const [section, kind] of [
    ['records', 'record'],
    ['events', 'event'],
    ['commands', 'command'],
  ]) {
    for (const [key, spec] of Object.entries(file[section] ?? {})) {
      const name = kind === 'record' ? key : upperFirst(key);
      onlyKeys(name, spec, kind === 'record' ? ['doc', 'fields', 'open'] : ['doc', 'fields']);
      if (enums.has(name) || records.has(name) || strings.has(name)) fail(`${name} is declared twice`);
      // Open records keep the keys they do not know (stored records another version wrote).
      records.set(name, {
        file: file.name,
        doc: spec.doc,
        fields: normaliseFields(name, spec.fields),
        kind,
        type: kind === 'record' ? undefined : key,
        open: spec.open === true,
      });
    }
  }
}

// The values an "only" that names the enum's drivers stands for, in the order the drivers are listed.
const takenCommands = new Set();
function driversOf(where, r, f) {
  const drivers = Object.entries(enums.get(f.parsed.enum)?.drivers ?? fail(`${where}: "only": "${f.only}" needs an enum with drivers`));
  if (f.only === 'drivers') return drivers.map(([value]) => value);
  if (f.only !== 'drivers taking it') fail(`${where}: "only" is a list, "drivers" or "drivers taking it"`);
  takenCommands.add(r.type);
  const taking = drivers.filter(([, commands]) => commands.includes(r.type)).map(([value]) => value);
  return taking.length ? taking : fail(`${where}: no driver takes ${r.type}`);
}

const SCALARS = new Set(['string', 'int', 'int64', 'uint', 'double', 'bool', 'json', 'object', 'map']);
function parseType(text) {
  if (text.endsWith('?')) return { nullable: true, of: parseType(text.slice(0, -1)) };
  if (text.endsWith('[]')) return { list: true, of: parseType(text.slice(0, -2)) };
  const fixed = text.match(/^(.*)\[(\d+)\]$/);
  if (fixed) return { list: true, size: Number(fixed[2]), of: parseType(fixed[1]) };
  if (SCALARS.has(text)) return { scalar: text };
  if (enums.has(text)) return { enum: text };
  if (strings.has(text)) return { scalar: 'string', named: text };
  if (records.has(text) && records.get(text).kind === 'record') return { record: text };
  fail(`unknown type ${text}`);
}
for (const [name, r] of records)
  for (const f of r.fields) {
    f.parsed = parseType(f.type) ?? fail(`${name}.${f.name}`);
    if (f.optional && f.parsed.nullable) fail(`${name}.${f.name} is optional: its type needs no "?"`);
    if (typeof f.only === 'string') f.only = driversOf(`${name}.${f.name}`, r, f);
    if (f.only) {
      const e = enums.get(f.parsed.enum) ?? fail(`${name}.${f.name}: "only" needs an enum type`);
      for (const v of f.only) if (!e.values.some((x) => x.value === v)) fail(`${name}.${f.name}: ${v} is not a ${f.parsed.enum}`);
    }
  }

// The backend's endpoints, in the order they are declared; each names its records.
const endpoints = []; // { file, name, doc, path, method, auth, request, answer, bodyLimit, … }
const sizeExpression = (where, text) => {
  if (typeof text === 'number') return String(text);
  const terms = String(text).split('+').map((term) => {
    const m = term.trim().match(/^(\d+)(?:\s*(KiB|MiB))?$/) ?? fail(`${where}: "${text}" is not a size such as "64 KiB"`);
    return m[2] ? `${m[1]} * ${m[2] === 'KiB' ? 1024 : 1048576}` : m[1];
  });
  return terms.join(' + ');
};
for (const file of files)
  for (const [name, spec] of Object.entries(file.endpoints ?? {})) {
    onlyKeys(name, spec, ['doc', 'path', 'method', 'auth', 'request', 'answer', 'bodyLimit', 'hashesPassword', 'callsVendor', 'blankBody']);
    if (endpoints.some((e) => e.path === spec.path)) fail(`${spec.path} is declared twice`);
    if (!['none', 'bearer'].includes(spec.auth)) fail(`${name}: auth is "none" or "bearer"`);
    for (const key of ['request', 'answer'])
      if (spec[key] && records.get(spec[key])?.kind !== 'record') fail(`${name}: ${key} ${spec[key]} is no record`);
    endpoints.push({ file: file.name, name, ...spec, bodyLimit: sizeExpression(name, spec.bodyLimit ?? 0) });
  }
const requestRecords = new Set(endpoints.map((e) => e.request).filter(Boolean));
const SERVER_KEYS = ['required', 'maxChars', 'capBy', 'trim', 'choices', 'large'];
for (const [name, r] of records)
  for (const f of r.fields) {
    if (!requestRecords.has(name) && SERVER_KEYS.some((k) => f[k] !== undefined)) fail(`${name}.${f.name}: only a request's fields have the server's checks`);
    if (f.required && f.optional) fail(`${name}.${f.name} is required: it cannot be optional`);
    if (requestRecords.has(name) && !['string', 'bool', 'double'].includes(f.parsed.scalar))
      fail(`${name}.${f.name}: a request's fields are text, bool or double`);
  }
//
for (const [name, e] of enums)
  for (const [value, commands] of Object.entries(e.drivers ?? {}))
    for (const command of commands)
      if (!takenCommands.has(command)) fail(`${name}.drivers.${value}: ${command} is no command with a field "only": "drivers taking it"`);

const namedTypes = (t, out = new Set()) => {
  if (t.of) namedTypes(t.of, out);
  if (t.enum) out.add(t.enum);
  if (t.named) out.add(t.named);
  if (t.record) out.add(t.record);
  return out;
};

// Records in an order where everything a record names comes before it.
function ordered(names) {
  const done = new Set();
  const out = [];
  const visit = (name, path = []) => {
    if (done.has(name) || !records.has(name)) return;
    if (path.includes(name)) fail(`records refer to each other in a cycle: ${[...path, name].join(' → ')}`);
    for (const f of records.get(name).fields) for (const dep of namedTypes(f.parsed)) visit(dep, [...path, name]);
    done.add(name);
    out.push(name);
  };
  names.forEach((n) => visit(n));
  return out;
}

const writeIfChanged = (path, text) => {
  mkdirSync(dirname(path), { recursive: true });
  if (existsSync(path) && readFileSync(path, 'utf8') === text) return;
  writeFileSync(path, text);
};

// ---- C++ ----

function cppType(t) {
  if (t.nullable) return `std::optional<${cppType(t.of)}>`;
  if (t.list) return t.size ? `std::array<${cppType(t.of)}, ${t.size}>` : `std::vector<${cppType(t.of)}>`;
  if (t.enum) return t.enum;
  if (t.record) return t.record;
  if (t.named) return t.named;
  return { string: 'std::string', int: 'int', int64: 'std::int64_t', uint: 'uint32_t', double: 'double', bool: 'bool', json: 'Json', object: 'Json', map: 'std::map<std::string, std::string>' }[t.scalar];
}

const cppFieldType = (f) => (f.optional ? `std::optional<${cppType(f.parsed)}>` : cppType(f.parsed));

function cppDefault(f) {
  const t = f.parsed;
  if (f.optional) return '';
  if (f.default !== undefined) {
    if (t.enum) {
      const v = enums.get(t.enum).values.find((e) => e.value === f.default) ?? fail(`default ${f.default} of ${f.name}`);
      return ` = ${t.enum}::${v.cpp}`;
    }
    if (t.scalar === 'string') return ` = ${JSON.stringify(f.default)}`;
    return ` = ${JSON.stringify(f.default)}`;
  }
  if (t.list && t.size) return '{}';
  if (t.nullable || t.list || t.record || t.scalar === 'string' || t.scalar === 'map') return '';
  if (t.enum) return ` = ${t.enum}::${enumValues(f)[0].cpp}`;
  return { int: ' = 0', int64: ' = 0', uint: ' = 0', double: ' = 0', bool: ' = false', json: ' = nullptr', object: ' = Json::object()' }[t.scalar];
}

// The values a field of enum type `t` may take (`t` is inside the field's type for a nullable
// or list field): its enum's, or the subset it names.
const enumValues = (f, t = f.parsed) => enums.get(t.enum).values.filter((v) => !f.only || f.only.includes(v.value));

// The value a maximal sample gives a field: every optional set, every list non-empty (as long as
// its checks allow), enums at their last allowed value.
function cppSample(f, t = f.parsed, outermost = true) {
  if (t.nullable) {
    // A braced list cannot say which optional it makes: name the list's type.
    const value = cppSample(f, t.of, outermost);
    return t.of.list ? `${cppType(t.of)}${value}` : value;
  }
  if (t.list) {
    const count = t.size ?? (outermost ? f.length : undefined) ?? 1;
    return `{${Array(count).fill(cppSample(f, t.of, false)).join(', ')}}`;
  }
  if (t.enum) {
    const values = enumValues(f, t);
    return `${t.enum}::${values[values.length - 1].cpp}`;
  }
  if (t.record) return `sample(std::in_place_type<${t.record}>)`;
  return {
    string: JSON.stringify(f.sample ?? f.name),
    int: '3',
    int64: '1700000000000',
    uint: '3u',
    double: f.sample !== undefined ? String(f.sample) : '2.5',
    bool: f.sample !== undefined ? String(f.sample) : 'true',
    json: 'Json{{"k", 1}}',
    object: 'Json{{"k", 1}}',
    map: '{{"k", "v"}}',
  }[t.scalar];
}

const comment = (doc, indent = '') => (doc ? doc.split('\n').map((l) => `${indent}// ${l}\n`).join('') : '');

// Per endpoint a type with its row and records; the server's route table as a template over the
// server's handler class, whose member of each endpoint's name handles it; the request checks.
function endpointDeclarations(list) {
  let h = '// ---- The backend\'s endpoints ----\n\nnamespace endpoints {\n\n';
  for (const e of list) {
    h += comment(e.doc);
    h += `struct ${upperFirst(e.name)} {\n`;
    h += `  static constexpr EndpointRow row{${JSON.stringify(e.path)}, ${JSON.stringify(e.method)}, EndpointAuth::${e.auth === 'bearer' ? 'Bearer' : 'None'}, ${e.bodyLimit},\n`;
    h += `                                   ${!!e.hashesPassword}, ${!!e.callsVendor}, ${!!e.blankBody}};\n`;
    h += `  using Request = ${e.request ?? 'NoRequest'};\n  using Answer = ${e.answer ?? 'RawAnswer'};\n};\n`;
  }
  h += '\n}  // namespace endpoints\n\n';
  h += `// Every endpoint, in the schema's order.\nusing AllEndpoints = EndpointList<${list.map((e) => `endpoints::${upperFirst(e.name)}`).join(', ')}>;\n\n`;
  h += '// The route table: a row per endpoint, carrying its handler (Handlers::handler<Endpoint>).\n';
  h += `template <class Handlers, class Route>\nconstexpr std::array<Route, ${list.length}> endpointRoutes() {\n  return {{\n`;
  for (const e of list) h += `      {endpoints::${upperFirst(e.name)}::row, &Handlers::template handler<endpoints::${upperFirst(e.name)}>},\n`;
  h += '  }};\n}\n\n';
  for (const name of requestRecords) {
    if (records.get(name).file !== list[0].file) continue;
    h += `// The server's checks of each field, in the order it makes them.\nstd::span<const RequestCheck> requestChecks(std::in_place_type_t<${name}>);\n`;
    h += `// The request as a body, its fields in the schema's order.\nstd::string bodyText(const ${name}& value);\n`;
  }
  return h + '\n';
}

function requestDefinitions(name, table) {
  const r = records.get(name);
  let c = '';
  for (const f of r.fields)
    if (f.choices) c += `constexpr std::string_view k${name}${upperFirst(f.name)}Choices[] = {${f.choices.map((v) => JSON.stringify(v)).join(', ')}};\n`;
  if (!r.fields.length) {
    c += `std::span<const RequestCheck> requestChecks(std::in_place_type_t<${name}>) { return {}; }\n`;
    return c + `std::string bodyText(const ${name}&) { return "{}"; }\n\n`;
  }
  c += `constexpr RequestCheck k${name}Checks[] = {\n`;
  for (const f of r.fields) {
    const kind = { string: 'Text', bool: 'Flag', double: 'Number' }[f.parsed.scalar];
    const cap = f.capBy ? `CharCap::${upperFirst(f.capBy)}` : 'CharCap::None';
    const maxChars = f.maxChars !== undefined ? sizeExpression(`${name}.${f.name}`, f.maxChars) : 'kNoCharLimit';
    const choices = f.choices ? `k${name}${upperFirst(f.name)}Choices` : '{}';
    c += `    {${JSON.stringify(f.name)}, offsetof(${name}, ${f.name}), CheckedKind::${kind}, ${!!f.optional}, ${!!f.required}, ${maxChars}, ${cap}, ${!!f.trim}, ${choices}, ${f.min ?? 0}, ${f.max ?? 0}, ${!!f.large}},\n`;
  }
  c += '};\n';
  c += `std::span<const RequestCheck> requestChecks(std::in_place_type_t<${name}>) { return k${name}Checks; }\n`;
  c += `std::string bodyText(const ${name}& value) {\n  Json j;\n  to_json(j, value);\n  return strict::orderedText(j, ${table});\n}\n\n`;
  return c;
}

function generateCpp(outDir) {
  const dir = join(outDir, 'protocol', 'generated');
  for (const file of files) {
    const own = [...records.values()].filter((r) => r.file === file.name);
    const ownEnums = [...enums].filter(([, e]) => e.file === file.name);
    const names = ordered([...records].filter(([, r]) => r.file === file.name).map(([n]) => n)).filter((n) => records.get(n).file === file.name);
    const deps = new Set();
    for (const n of names)
      for (const f of records.get(n).fields)
        for (const d of namedTypes(f.parsed)) {
          const owner = (records.get(d) ?? enums.get(d) ?? strings.get(d)).file;
          if (owner !== file.name) deps.add(owner);
        }
    let h = `#pragma once\n// Generated by tools/protocol_gen from core/protocol/schema/${file.name}.json. Do not edit.\n`;
    h += '#include <array>\n#include <cstdint>\n#include <map>\n#include <optional>\n#include <string>\n#include <string_view>\n#include <utility>\n#include <vector>\n\n#include "protocol/json.h"\n';
    for (const d of [...deps].sort()) h += `#include "protocol/generated/${d}.h"\n`;
    h += '\nnamespace brivana::protocol {\n\n';
    h += comment(file.doc) + (file.doc ? '\n' : '');
    for (const [name, text] of strings) if (text.file === file.name) h += `${comment(text.doc)}using ${name} = std::string;\n\n`;
    for (const [name, e] of ownEnums) {
      h += comment(e.doc);
      h += `enum class ${name} { ${e.values.map((v) => v.cpp).join(', ')} };\n`;
      h += `std::string_view toString(${name} value);\n`;
      h += `std::optional<${name}> parse${name}(std::string_view text);\n`;
      h += `void to_json(Json& j, ${name} value);\n`;
      h += `void from_json(const Json& j, ${name}& value);\n\n`;
    }
    for (const name of names) {
      const r = records.get(name);
      h += comment(r.doc);
      h += `struct ${name} {\n`;
      if (r.type) h += `  static constexpr const char* kType = ${JSON.stringify(r.type)};\n`;
      for (const f of r.fields) h += `${comment(f.doc, '  ')}  ${cppFieldType(f)} ${f.name}${cppDefault(f)};\n`;
      if (r.open) h += '  // Keys this studio does not know, carried as they are.\n  Json extra = Json::object();\n';
      h += `  bool operator==(const ${name}&) const = default;\n};\n`;
      h += `void to_json(Json& j, const ${name}& value);\n`;
      h += `void from_json(const Json& j, ${name}& value);\n`;
      if (r.open)
        h += `// Reads the record as stored by any version: a known key holding a value of its type replaces\n// the default, any other known key is ignored, unknown keys go to extra.\nvoid readStored(const Json& j, ${name}& value);\n`;
      h += `// A maximal instance: every optional field set, every list non-empty.\n${name} sample(std::in_place_type_t<${name}>);\n\n`;
    }
    const ownEndpoints = endpoints.filter((e) => e.file === file.name);
    if (ownEndpoints.length) h += endpointDeclarations(ownEndpoints);
    h += '}  // namespace brivana::protocol\n';
    if (ownEndpoints.length) h = h.replace('#include "protocol/json.h"\n', '#include "protocol/endpoint.h"\n#include "protocol/json.h"\n');
    writeIfChanged(join(dir, `${file.name}.h`), h);

    let c = `// Generated by tools/protocol_gen from core/protocol/schema/${file.name}.json. Do not edit.\n`;
    c += `#include "protocol/generated/${file.name}.h"\n\n#include <cstddef>\n\n#include "protocol/strict_json.h"\n\n`;
    // The field tables place each field by offsetof, which every compiler this builds with gives
    // for these plain structs, though the language promises it only for standard-layout ones.
    c += '#pragma GCC diagnostic ignored "-Winvalid-offsetof"\n\nnamespace brivana::protocol {\n\n';
    for (const [name, e] of ownEnums) {
      c += `std::string_view toString(${name} value) {\n  switch (value) {\n`;
      for (const v of e.values) c += `    case ${name}::${v.cpp}:\n      return ${JSON.stringify(v.value)};\n`;
      c += '  }\n  return "";\n}\n';
      c += `std::optional<${name}> parse${name}(std::string_view text) {\n`;
      for (const v of e.values) c += `  if (text == ${JSON.stringify(v.value)}) return ${name}::${v.cpp};\n`;
      c += '  return std::nullopt;\n}\n';
      c += `void to_json(Json& j, ${name} value) { strict::writeValue(j, toString(value)); }\n`;
      c += `void from_json(const Json& j, ${name}& value) {\n  const std::string& name = strict::enumName(j, "${name}");\n`;
      c += `  auto parsed = parse${name}(name);\n  if (!parsed) throw strict::ParseError("unknown ${name} " + name);\n  value = *parsed;\n}\n\n`;
    }
    for (const name of names) {
      const r = records.get(name);
      const table = `k${name}Fields`;
      const stored = r.open ? ', true' : '';
      const ops = (f) =>
        f.optional
          ? `kOptional<${cppType(f.parsed)}${stored}>`
          : f.parsed.scalar === 'object'
            ? `kObject<${stored.slice(2)}>`
            : `kRequired<${cppType(f.parsed)}${stored}>`;
      const fields = r.fields.length ? table : '{}';
      if (r.fields.length) {
        c += `constexpr strict::Field ${table}[] = {\n`;
        for (const f of r.fields) c += `    {${JSON.stringify(f.name)}, offsetof(${name}, ${f.name}), &strict::${ops(f)}},\n`;
        c += '};\n';
      }
      const envelope = `strict::Envelope::${{ record: 'None', event: 'Event', command: 'Command' }[r.kind]}`;
      c += `void to_json(Json& j, const ${name}& value) { strict::writeRecord(j, &value, ${fields}${r.open ? ', &value.extra' : ''}); }\n`;
      c += `void from_json(const Json& j, ${name}& value) {\n  strict::readRecord(j, &value, ${fields}, ${envelope}${r.open ? ', &value.extra' : ''});\n`;
      for (const f of r.fields) {
        const field = JSON.stringify(f.name);
        if (f.min !== undefined) c += `  strict::checkMin(${field}, value.${f.name}, ${f.min});\n`;
        if (f.max !== undefined) c += `  strict::checkMax(${field}, value.${f.name}, ${f.max});\n`;
        if (f.length !== undefined) c += `  strict::checkLength(${field}, value.${f.name}, ${f.length}, ${f.length});\n`;
        if (f.maxLength !== undefined) c += `  strict::checkLength(${field}, value.${f.name}, 0, ${f.maxLength});\n`;
        if (f.only) c += `  strict::checkOneOf(${field}, value.${f.name}, {${enumValues(f).map((v) => `${f.parsed.enum}::${v.cpp}`).join(', ')}});\n`;
      }
      c += '}\n';
      if (r.open)
        c += `void readStored(const Json& j, ${name}& value) { strict::readStoredRecord(j, &value, ${fields}, ${envelope}, value.extra); }\n`;
      c += `[[gnu::cold]] ${name} sample(std::in_place_type_t<${name}>) {\n  ${name} value;\n`;
      for (const f of r.fields) c += `  value.${f.name} = ${cppSample(f)};\n`;
      c += '  return value;\n}\n\n';
      if (requestRecords.has(name)) c += requestDefinitions(name, table);
    }
    c += '}  // namespace brivana::protocol\n';
    writeIfChanged(join(dir, `${file.name}.cpp`), c);
  }

  // The two unions over every subsystem's kinds, with their operations compiled once in all.cpp.
  const kinds = (kind) => [...records].filter(([, r]) => r.kind === kind).map(([n]) => n);
  const unions = [
    ['EventKinds', 'EventBody', kinds('event')],
    ['CommandKinds', 'Command', kinds('command')],
  ];
  let all = '#pragma once\n// Generated by tools/protocol_gen. Do not edit.\n// Every event and command kind, from every schema file.\n#include <vector>\n\n#include "protocol/one_of.h"\n';
  for (const file of files) all += `#include "protocol/generated/${file.name}.h"\n`;
  all += '\nnamespace brivana::protocol {\n\n';
  for (const [traits, name, list] of unions) {
    all += `struct ${traits} {\n  using Types = KindList<${list.join(', ')}>;\n`;
    all += '  static void construct(int kind, void* to);\n  static void destroy(int kind, void* value) noexcept;\n  static void copy(int kind, void* to, const void* from);\n';
    all += '  static void move(int kind, void* to, void* from) noexcept;\n  static bool equal(int kind, const void* a, const void* b);\n};\n';
    all += `using ${name} = OneOf<${traits}>;\n\n`;
  }
  all += 'using Commands = std::vector<Command>;\n\n';
  // Building a Command in place of each kind would instantiate the list's growth once per kind in
  // every file that asks for commands: these do it once, in all.cpp.
  all += '// Appends one command to the list.\n';
  for (const name of kinds('command')) all += `void append(Commands& out, ${name} command);\n`;
  all += '\n}  // namespace brivana::protocol\n';
  writeIfChanged(join(dir, 'all.h'), all);
  let allCpp = '// Generated by tools/protocol_gen. Do not edit.\n#include "protocol/generated/all.h"\n\nnamespace brivana::protocol {\n\n';
  for (const [traits] of unions) {
    allCpp += `void ${traits}::construct(int kind, void* to) { constructAs(Types{}, kind, to); }\n`;
    allCpp += `void ${traits}::destroy(int kind, void* value) noexcept { destroyAs(Types{}, kind, value); }\n`;
    allCpp += `void ${traits}::copy(int kind, void* to, const void* from) { copyAs(Types{}, kind, to, from); }\n`;
    allCpp += `void ${traits}::move(int kind, void* to, void* from) noexcept { moveAs(Types{}, kind, to, from); }\n`;
    allCpp += `bool ${traits}::equal(int kind, const void* a, const void* b) { return equalAs(Types{}, kind, a, b); }\n\n`;
  }
  for (const name of kinds('command')) allCpp += `void append(Commands& out, ${name} command) { out.push_back(Command(std::move(command))); }\n`;
  allCpp += '\n}  // namespace brivana::protocol\n';
  writeIfChanged(join(dir, 'all.cpp'), allCpp);
}

// ---- TypeScript ----

function zod(t, f = {}) {
  if (t.nullable) return `${zod(t.of, f)}.nullable()`;
  if (t.list) {
    const item = zod(t.of, { ...f, length: undefined, maxLength: undefined });
    const length = t.size ?? f.length;
    const checks = (length !== undefined ? `.length(${length})` : '') + (f.maxLength !== undefined ? `.max(${f.maxLength})` : '');
    return `z.array(${item})${checks}`;
  }
  if (f.min !== undefined || f.max !== undefined)
    return `${zod(t)}${f.min !== undefined ? `.min(${f.min})` : ''}${f.max !== undefined ? `.max(${f.max})` : ''}`;
  if (t.enum) return f.only ? `${t.enum}.extract([${f.only.map((v) => `'${v}'`).join(', ')}])` : t.enum;
  if (t.record) return `${t.record}Schema`;
  if (t.named) return t.named;
  return {
    string: 'z.string()',
    int: 'z.number().int()',
    int64: 'z.number().int()',
    uint: 'z.number().int().nonnegative()',
    double: 'z.number()',
    bool: 'z.boolean()',
    json: 'z.unknown()',
    object: 'z.record(z.string(), z.unknown())',
    map: 'z.record(z.string(), z.string())',
  }[t.scalar];
}

function generateTs(path) {
  const fieldLines = (r, indent) =>
    r.fields.map((f) => `${comment(f.doc, indent)}${indent}${f.name}: ${zod(f.parsed, f)}${f.optional ? '.optional()' : ''},\n`).join('');
  let ts = '// Generated by tools/protocol_gen from core/protocol/schema/*.json. Do not edit.\n';
  ts += "import { z } from 'zod';\n\n";
  for (const [name, text] of strings) {
    ts += comment(text.doc);
    ts += `export const ${name} = z.string();\nexport type ${name} = z.infer<typeof ${name}>;\n\n`;
  }
  for (const [name, e] of enums) {
    ts += comment(e.doc);
    ts += `export const ${name} = z.enum([${e.values.map((v) => `'${v.value}'`).join(', ')}]);\nexport type ${name} = z.infer<typeof ${name}>;\n\n`;
  }
  for (const name of ordered([...records].filter(([, r]) => r.kind === 'record').map(([n]) => n))) {
    const r = records.get(name);
    ts += comment(r.doc);
    ts += `export const ${name}Schema = z.${r.open ? 'looseObject' : 'strictObject'}({\n${fieldLines(r, '  ')}});\nexport type ${name} = z.infer<typeof ${name}Schema>;\n\n`;
  }
  const section = (kind, title, envelope) => {
    let out = `export const ${title} = {\n`;
    for (const r of [...records.values()].filter((x) => x.kind === kind)) {
      out += comment(r.doc, '  ');
      out += `  ${r.type}: z.strictObject({\n    type: z.literal('${r.type}'),\n${envelope}${fieldLines(r, '    ')}  }),\n`;
    }
    return `${out}} as const;\n\n`;
  };
  ts += section('event', 'EventSchemas', '    now: z.number(),\n    wallNow: z.number(),\n');
  ts += section('command', 'CommandSchemas', '');
  writeIfChanged(path, ts);
}

if (args.cpp) generateCpp(args.cpp);
if (args.ts) generateTs(args.ts);
