#include "store/entries.h"

#include <iostream>

void DataObject::dump(std::ostream&) { std::cout << "DataObject BASE dump()" << std::endl; }
DataObject::~DataObject() = default;

void IOEntry::dump(std::ostream& os) { os << in << ';' << out << std::endl; }
IOEntry::~IOEntry() = default;

void SingleEntry::dump(std::ostream& os) { os << "counter = " << counter << std::endl; }
SingleEntry::~SingleEntry() = default;

void VoltEntry::dump(std::ostream& os) {
    os << "VoltEntry ==>   core: " << core << "; v330: " << v330 << "; v500: " << v500 << "; v1200: " << v1200
       << std::endl;
}
VoltEntry::~VoltEntry() = default;

void TempEntry::dump(std::ostream& os) {
    os << "TempEntry ==>   lm87 t0: " << lm87t0 << "; cpu t0: " << cput0 << "; board t0: " << boardt0 << std::endl;
}
TempEntry::~TempEntry() = default;
