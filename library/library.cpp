// The package library: the modules are linked in through zelto_core.
