#include "python/batch_parquet.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "batch/relations.hpp"
#include "batch/write_parquet.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "python/batch_result.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/ref.hpp"
#include "python/released.hpp"
#include "python/signature.hpp"

namespace tavrolin::python {

using batch::BatchResult;

namespace pq = batch::write_parquet;

namespace batch_parquet_cpp {
namespace {

// ---------------------------------------------------------------------------
// Parquet: the engine lays the columns out; pyarrow, imported on each call,
// writes them.

Ref column_values(const pq::Column& column) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return list;
    auto append = [&](PyObject* item) {
        Ref owned = Ref::steal(item);
        return owned && PyList_Append(list.get(), owned.get()) == 0;
    };
    bool ok = true;
    switch (column.type) {
        case pq::ColumnType::text:
            for (const auto& v : column.texts) ok = ok && append(text_object(v));
            break;
        case pq::ColumnType::count:
            for (const auto v : column.counts) ok = ok && append(PyLong_FromUnsignedLong(v));
            break;
        case pq::ColumnType::number:
            for (const auto& v : column.numbers) ok = ok && append(to_python(v));
            break;
    }
    if (!ok) return Ref();
    return list;
}

const char* arrow_type_name(pq::ColumnType type) {
    switch (type) {
        case pq::ColumnType::text:
            return "string";
        case pq::ColumnType::count:
            return "uint32";
        case pq::ColumnType::number:
            return "float64";
    }
    return "string";
}

// Calls `callable(*args, **kwargs)`; kwargs may be empty.
Ref call(PyObject* callable, PyObject* args, PyObject* kwargs = nullptr) {
    return Ref::steal(PyObject_Call(callable, args, kwargs));
}

Ref attr(PyObject* object, const char* name) {
    return Ref::steal(PyObject_GetAttrString(object, name));
}

// Whether the pending error of an optional library's import says the library
// itself is not there, which earns the sentence naming what to install; that
// error is then cleared. Any other failure stays pending: an interrupt, or an
// installed library that fails to import (a shared object it cannot load, a
// dependency of its own missing), whose own error says what to mend where
// the install sentence would send the user the wrong way.
bool library_missing(const char* module_name) {
    if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) return false;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    bool missing = false;
    if (value != nullptr) {
        Ref name = Ref::steal(PyObject_GetAttrString(value, "name"));
        const char* text =
            name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
        missing = text != nullptr && std::string_view(text) == module_name;
        PyErr_Clear();
    }
    if (!missing) {
        PyErr_Restore(type, value, traceback);
        return false;
    }
    Ref::steal(type);
    Ref::steal(value);
    Ref::steal(traceback);
    return true;
}

// The modules a Parquet write calls into, imported on each call.
struct Arrow {
    Ref pa;
    Ref parquet;
    Ref binascii;
};

// The module `name` as this interpreter has it, imported where it has not
// yet: a call the finalizing thread makes finds what the program imported
// before, once the import machinery is gone.
Ref module_named(const LibraryCalls&, const char* name) {
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (!text) return Ref();
    Ref found = Ref::steal(PyImport_GetModule(text.get()));
    if (PyErr_Occurred() != nullptr) return Ref();
    // None in its place is a module blocked, which the import itself reports.
    if (found && found.get() != Py_None) return found;
    return Ref::steal(PyImport_Import(text.get()));
}

// The table of one relation: a schema without metadata over its fields and
// one record batch.
Ref arrow_table(const LibraryCalls&, PyObject* pa, const pq::Table& table, Ref& schema) {
    Ref fields = Ref::steal(PyList_New(0));
    Ref arrays = Ref::steal(PyList_New(0));
    Ref field_of = attr(pa, "field");
    Ref array_of = attr(pa, "array");
    if (!fields || !arrays || !field_of || !array_of) return Ref();
    for (const pq::Column& column : table.columns) {
        Ref make_type = attr(pa, arrow_type_name(column.type));
        if (!make_type) return Ref();
        Ref type = Ref::steal(PyObject_CallNoArgs(make_type.get()));
        Ref values = column_values(column);
        if (!type || !values) return Ref();
        // The name goes over with its length: a key holding a NUL would
        // otherwise be cut short there, and two keys could share one name.
        Ref name = Ref::steal(text_object(column.name));
        if (!name) return Ref();
        Ref field_args = Ref::steal(Py_BuildValue("(OO)", name.get(), type.get()));
        Ref field_kwargs = Ref::steal(Py_BuildValue("{sO}", "nullable",
                                                    column.nullable ? Py_True : Py_False));
        if (!field_args || !field_kwargs) return Ref();
        Ref field = call(field_of.get(), field_args.get(), field_kwargs.get());
        Ref array_args = Ref::steal(Py_BuildValue("(O)", values.get()));
        Ref array_kwargs = Ref::steal(Py_BuildValue("{sO}", "type", type.get()));
        if (!field || !array_args || !array_kwargs) return Ref();
        Ref array = call(array_of.get(), array_args.get(), array_kwargs.get());
        if (!array || PyList_Append(fields.get(), field.get()) < 0 ||
            PyList_Append(arrays.get(), array.get()) < 0) {
            return Ref();
        }
    }
    Ref schema_of = attr(pa, "schema");
    if (!schema_of) return Ref();
    Ref schema_args = Ref::steal(Py_BuildValue("(O)", fields.get()));
    if (!schema_args) return Ref();
    schema = call(schema_of.get(), schema_args.get());
    if (!schema) return Ref();
    Ref record_batch = attr(pa, "RecordBatch");
    if (!record_batch) return Ref();
    Ref from_arrays = attr(record_batch.get(), "from_arrays");
    Ref batch_args = Ref::steal(Py_BuildValue("(O)", arrays.get()));
    Ref batch_kwargs = Ref::steal(Py_BuildValue("{sO}", "schema", schema.get()));
    if (!from_arrays || !batch_args || !batch_kwargs) return Ref();
    Ref one_batch = call(from_arrays.get(), batch_args.get(), batch_kwargs.get());
    if (!one_batch) return Ref();
    Ref table_class = attr(pa, "Table");
    if (!table_class) return Ref();
    Ref from_batches = attr(table_class.get(), "from_batches");
    Ref tables_args = Ref::steal(Py_BuildValue("([O])", one_batch.get()));
    if (!from_batches || !tables_args) return Ref();
    return call(from_batches.get(), tables_args.get());
}

// The footer's one key-value entry: the whole schema, the run record in its
// metadata, serialised and in base64 under "ARROW:schema", as the writer
// itself would store it. Writing the schema through the writer instead would
// put the run record in the footer a second time, as its own entry.
Ref footer_metadata(const LibraryCalls&, const Arrow& arrow, PyObject* schema, PyObject* run_record) {
    Ref with_metadata = Ref::steal(PyObject_CallMethod(schema, "with_metadata", "O", run_record));
    if (!with_metadata) return Ref();
    Ref serialised = Ref::steal(PyObject_CallMethod(with_metadata.get(), "serialize", nullptr));
    if (!serialised) return Ref();
    Ref bytes = Ref::steal(PyObject_CallMethod(serialised.get(), "to_pybytes", nullptr));
    if (!bytes) return Ref();
    Ref encode = attr(arrow.binascii.get(), "b2a_base64");
    Ref encode_args = Ref::steal(Py_BuildValue("(O)", bytes.get()));
    Ref encode_kwargs = Ref::steal(Py_BuildValue("{sO}", "newline", Py_False));
    if (!encode || !encode_args || !encode_kwargs) return Ref();
    Ref base64 = call(encode.get(), encode_args.get(), encode_kwargs.get());
    if (!base64) return Ref();
    return Ref::steal(Py_BuildValue("{sO}", "ARROW:schema", base64.get()));
}

// Closes what a failed write left open, keeping the pending error: left to
// its finaliser, a second failure of the same write would be reported on
// standard error.
void close_after_failure(const LibraryCalls&, PyObject* object) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (!Ref::steal(PyObject_CallMethod(object, "close", nullptr))) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

// One relation's table as the bytes of its Parquet file, made in the
// library's own memory stream; nothing with the Python error set. The library
// is never handed a Python file object: its C++ writer would then call back
// into Python for every write, and a daemon thread doing that while the
// interpreter ends is cut down inside the library's frames, which aborts the
// process.
Ref parquet_bytes(const LibraryCalls& calls, const Arrow& arrow, const pq::Table& table,
                  PyObject* run_record) {
    Ref schema;
    Ref arrow_table_made = arrow_table(calls, arrow.pa.get(), table, schema);
    if (!arrow_table_made) return Ref();
    Ref footer = footer_metadata(calls, arrow, schema.get(), run_record);
    if (!footer) return Ref();
    Ref sink = Ref::steal(PyObject_CallMethod(arrow.pa.get(), "BufferOutputStream", nullptr));
    if (!sink) return Ref();
    Ref writer_class = attr(arrow.parquet.get(), "ParquetWriter");
    Ref writer_args = Ref::steal(Py_BuildValue("(OO)", sink.get(), schema.get()));
    Ref writer_kwargs = Ref::steal(
        Py_BuildValue("{sssO}", "compression", "NONE", "store_schema", Py_False));
    if (!writer_class || !writer_args || !writer_kwargs) return Ref();
    Ref writer = call(writer_class.get(), writer_args.get(), writer_kwargs.get());
    if (!writer) return Ref();
    const bool written =
        Ref::steal(PyObject_CallMethod(writer.get(), "add_key_value_metadata", "O", footer.get())) &&
        Ref::steal(PyObject_CallMethod(writer.get(), "write_table", "O", arrow_table_made.get())) &&
        Ref::steal(PyObject_CallMethod(writer.get(), "close", nullptr));
    if (!written) {
        close_after_failure(calls, writer.get());
        return Ref();
    }
    return Ref::steal(PyObject_CallMethod(sink.get(), "getvalue", nullptr));
}

// The bytes `made` (the library's buffer) lends as the whole content of the
// staged file for `path`, written with the interpreter released; `raised`
// where the bytes could not be lent or Ctrl-C stopped the write, the Python
// error then set.
std::optional<pq::ParquetError> write_bytes(const LibraryCalls&, PyObject* made,
                                            const core::files::StagedFile& file, const std::string& path,
                                            bool& raised) {
    raised = false;
    // Given back as a reference is: not by a thread CPython ends meanwhile.
    struct Lent {
        Py_buffer view{};
        bool held = false;
        Lent() = default;
        Lent(const Lent&) = delete;
        Lent& operator=(const Lent&) = delete;
        ~Lent() {
            if (held && may_touch_interpreter()) PyBuffer_Release(&view);
        }
    } lent;
    lent.held = PyObject_GetBuffer(made, &lent.view, PyBUF_SIMPLE) == 0;
    if (!lent.held) {
        raised = true;
        return std::nullopt;
    }
    const std::string_view bytes(static_cast<const char*>(lent.view.buf),
                                 static_cast<std::size_t>(lent.view.len));
    auto error = released([&] { return pq::write_staged(file, bytes, path); });
    raised = PyErr_Occurred() != nullptr;
    return error;
}

// The code objects of the signal handlers installed now.
Ref handler_codes() {
    Ref codes = Ref::steal(PySet_New(nullptr));
    Ref signal = Ref::steal(PyImport_ImportModule("signal"));
    Ref numbers = signal ? Ref::steal(PyObject_CallMethod(signal.get(), "valid_signals", nullptr)) : Ref();
    Ref each = numbers ? Ref::steal(PyObject_GetIter(numbers.get())) : Ref();
    if (!codes || !each) return Ref();
    while (Ref number = Ref::steal(PyIter_Next(each.get()))) {
        Ref handler = Ref::steal(PyObject_CallMethod(signal.get(), "getsignal", "O", number.get()));
        if (!handler) return Ref();
        // A bound method's code is its function's.
        Ref function = PyObject_HasAttrString(handler.get(), "__func__")
                           ? attr(handler.get(), "__func__")
                           : std::move(handler);
        if (!function) return Ref();
        if (!PyObject_HasAttrString(function.get(), "__code__")) continue;
        Ref code = attr(function.get(), "__code__");
        if (!code || PySet_Add(codes.get(), code.get()) < 0) return Ref();
    }
    if (PyErr_Occurred() != nullptr) return Ref();
    return codes;
}

// Whether the pending exception was raised by a signal handler that ran
// while the library worked (an alarm's TimeoutError): a frame of its
// traceback runs an installed handler's code. Such an exception is the
// handler's own, not the library's failure. The pending exception stays.
bool raised_by_signal_handler() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    bool found = false;
    {
        Ref codes = handler_codes();
        Ref at = codes ? Ref::borrow(traceback) : Ref();
        while (!found && at && at.get() != Py_None) {
            Ref frame = attr(at.get(), "tb_frame");
            Ref code = frame ? attr(frame.get(), "f_code") : Ref();
            found = code && PySet_Contains(codes.get(), code.get()) == 1;
            at = attr(at.get(), "tb_next");
        }
        PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
    return found;
}

// Whether the pending exception is one of the library's own classes for
// what it refuses: data it finds invalid (ArrowInvalid) or too large for the
// format (ArrowCapacityError, not an ArrowInvalid in every version), a type
// it cannot write (ArrowTypeError), a feature it lacks
// (ArrowNotImplementedError). Its other classes keep their kind: a memory
// failure stays a MemoryError, a cancellation stays as it was raised, a
// failure to write the file an OSError. The pending exception stays.
bool refused_by_library(PyObject* pa) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    std::vector<Ref> refusals;
    for (const char* name :
         {"ArrowInvalid", "ArrowCapacityError", "ArrowTypeError", "ArrowNotImplementedError"}) {
        Ref kind = PyObject_HasAttrString(pa, name) ? attr(pa, name) : Ref();
        if (kind && PyType_Check(kind.get())) refusals.push_back(std::move(kind));
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return std::any_of(refusals.begin(), refusals.end(),
                       [](const Ref& kind) { return PyErr_ExceptionMatches(kind.get()) != 0; });
}

// The pending OSError, where the library raised one naming no file (a full
// disk while it wrote), given the path of the file it was writing, made from
// `directory`, as the module's other writers name it. Its kind, number and
// text stay.
void name_the_file(const Path& directory, const std::string& path) {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        Ref named = Ref::steal(PyObject_GetAttrString(value, "filename"));
        if (named && named.get() == Py_None) {
            Ref file = Ref::steal(directory.handed_back(path));
            if (!file || PyObject_SetAttrString(value, "filename", file.get()) < 0) PyErr_Clear();
        }
        PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

// The pending Python error as the library's refusal of a relation's table,
// where it is one. Anything else stays as it was raised: an interrupt, an
// exit, the engine's own assertion, what a signal handler raised meanwhile,
// and every other failure of the library or of Python (a RuntimeError the
// library meets when it is first imported while the interpreter exits), an
// OSError given the file it was writing.
PyObject* table_error(PyObject* pa, const std::string& relation, const Path& directory,
                      const std::string& path) {
    if (raised_by_signal_handler()) return nullptr;
    if (!refused_by_library(pa)) {
        name_the_file(directory, path);
        return nullptr;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    Ref owned_type = Ref::steal(type);
    Ref owned_value = Ref::steal(value);
    Ref owned_traceback = Ref::steal(traceback);
    std::string description = "the columnar library failed";
    if (owned_value) {
        Ref text = Ref::steal(PyObject_Str(owned_value.get()));
        if (text) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
            if (data != nullptr) description.assign(data, static_cast<std::size_t>(size));
        }
        PyErr_Clear();
    }
    return value_error(pq::ParquetError{pq::ParquetError::Kind::table, relation, description}
                           .message());
}

// `rows` handed to an optional library imported on this call only.
PyObject* rows_through(const LibraryCalls&, PyObject* rows, const char* module_name,
                       const char* attribute_name, const char* method_name, const char* unavailable) {
    Ref module = Ref::steal(PyImport_ImportModule(module_name));
    if (!module) return library_missing(module_name) ? value_error(unavailable) : nullptr;
    Ref target = Ref::steal(PyObject_GetAttrString(module.get(), attribute_name));
    if (!target) return nullptr;
    if (method_name != nullptr) {
        target = Ref::steal(PyObject_GetAttrString(target.get(), method_name));
        if (!target) return nullptr;
    }
    return PyObject_CallFunctionObjArgs(target.get(), rows, nullptr);
}

// The result's rows, made without calling any library, then handed to one.
PyObject* rows_to(PyObject* self, const char* module_name, const char* attribute_name,
                  const char* method_name, const char* unavailable) {
    Ref rows = Ref::steal(result_rows(value_of<BatchResult>(self)));
    if (!rows) return nullptr;
    return rows_through(LibraryCalls(), rows.get(), module_name, attribute_name, method_name,
                        unavailable);
}

}  // namespace
}  // namespace batch_parquet_cpp

PyObject* write_parquet(PyObject* self, const Arguments& a) {
    Path directory;
    if (!argument(a, 0, directory)) return nullptr;
    const BatchResult& result = value_of<BatchResult>(self);
    const auto names = pq::relation_names();
    // From the library's import to the last byte it made staged; the set is
    // committed after, as any other is, the process's end waiting for it.
    std::optional<LibraryCalls> calls(std::in_place);
    // The library is looked for before anything is created, so a machine
    // without it is left as it was.
    batch_parquet_cpp::Arrow arrow;
    arrow.pa = batch_parquet_cpp::module_named(*calls, "pyarrow");
    if (!arrow.pa && batch_parquet_cpp::library_missing("pyarrow")) {
        return value_error("the relations can be written as CSV through .write_csv(); install "
                           "pyarrow to write them as Parquet files");
    }
    if (arrow.pa) arrow.parquet = batch_parquet_cpp::module_named(*calls, "pyarrow.parquet");
    if (arrow.parquet) arrow.binascii = batch_parquet_cpp::module_named(*calls, "binascii");
    // A library that fails to import refuses no table: its error stands.
    if (!arrow.binascii) return nullptr;
    // Every path of the set is reached from the folder current now: the
    // commit runs released, while os.chdir may change it.
    const Anchored folder = anchored(directory.native);
    const auto failed = [&](pq::ParquetError error) {
        if (error.kind == pq::ParquetError::Kind::input_output) {
            error.subject = folder.shown_text(error.subject);
            if (error.number != 0) {
                return raise_write_error(error.number, error.message(),
                                         Ref::steal(directory.handed_back(folder.shown(error.native))));
            }
        }
        return value_error(error.message());
    };
    if (auto error = pq::prepare_folder(folder.reached)) return failed(std::move(*error));
    const std::string record = batch::run_json_compact(result.run);
    Ref run_record = Ref::steal(Py_BuildValue("{ss#}", "tavrolin", record.data(),
                                              static_cast<Py_ssize_t>(record.size())));
    if (!run_record) return nullptr;
    std::vector<std::string> written;
    for (const std::string& name : names) written.push_back(pq::file_path(folder.reached, name));
    auto staged = pq::stage_files(written);
    if (auto* error = std::get_if<pq::ParquetError>(&staged)) return failed(std::move(*error));
    auto& files = std::get<std::vector<core::files::StagedFile>>(staged);
    for (std::size_t k = 0; k < names.size(); ++k) {
        const pq::Table table = pq::table(result, names[k]);
        const std::string& path = written[k];
        Ref made = batch_parquet_cpp::parquet_bytes(*calls, arrow, table, run_record.get());
        if (!made) {
            return batch_parquet_cpp::table_error(arrow.pa.get(), names[k], directory, folder.shown(path));
        }
        bool raised = false;
        auto error = batch_parquet_cpp::write_bytes(*calls, made.get(), files[k], path, raised);
        if (raised) return nullptr;
        if (error) return failed(std::move(*error));
    }
    // The library's modules are let go inside the calls too.
    arrow = {};
    calls.reset();
    auto error = released([&] { return pq::finish_files(files, written); });
    if (PyErr_Occurred() != nullptr) return nullptr;
    if (error) return failed(std::move(*error));
    return list_of(written, [&](const std::string& path) {
        return directory.handed_back_as_text(folder.shown(path));
    });
}

PyObject* to_arrow(PyObject* self, const Arguments&) {
    return batch_parquet_cpp::rows_to(self, "pyarrow", "Table", "from_pylist",
                   "one dictionary per trial is available through .to_pylist(); install pyarrow "
                   "to read those rows as an Arrow table");
}

PyObject* to_pandas(PyObject* self, const Arguments&) {
    return batch_parquet_cpp::rows_to(self, "pandas", "DataFrame", nullptr,
                   "one dictionary per trial is available through .to_pylist(); install pandas "
                   "to read those rows as a DataFrame");
}

}  // namespace tavrolin::python
