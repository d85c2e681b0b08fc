// the scriptlets of this world end here
